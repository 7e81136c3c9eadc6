// Xlib and its shape extension, which the SDL backend's X11 adapters (platform/sdl/sdl_x11_*)
// ask of the X server themselves, reached through tables filled on first use. SDL opens Xlib at
// run time too (the engine does not link SDL), so both share one library and one error handler,
// and a run without an X server maps none of them. Files that call Xlib include this header
// instead of the libraries' own; the engine is not linked against them, so a call to a function
// not in the lists below fails to link.
#pragma once

#include "platform/imports/import_entries.h"
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstddef>

// Xlib's request machinery, as <X11/Xlibint.h> declares it for the X extension libraries: the
// engine's own modifier map request is made with it (sdl_x11_display_loss.cpp), so that no
// request of the engine's ever takes Xlib's connection away from it.
extern "C" {
void* _XGetRequest(Display* dpy, CARD8 type, size_t len);
Status _XReply(Display* dpy, xReply* rep, int extra, Bool discard);
void _XReadPad(Display* dpy, char* data, long size);
void _XEatDataWords(Display* dpy, unsigned long n);
}

// libX11's entries.
#define QV_XLIB_ENTRIES(X) \
    X(XAllocSizeHints) \
    X(XCheckIfEvent) \
    X(XCloseDisplay) \
    X(XConfigureWindow) \
    X(XDefaultRootWindow) \
    X(XFetchName) \
    X(XFree) \
    X(XGetWMNormalHints) \
    X(XGetWindowAttributes) \
    X(XGetWindowProperty) \
    X(XInternAtom) \
    X(XLowerWindow) \
    X(XMapRaised) \
    X(XMoveResizeWindow) \
    X(XMoveWindow) \
    X(XNewModifiermap) \
    X(XNextEvent) \
    X(XOpenDisplay) \
    X(XPutBackEvent) \
    X(XQueryPointer) \
    X(XQueryTree) \
    X(XRaiseWindow) \
    X(XSelectInput) \
    X(XSendEvent) \
    X(XSetAfterFunction) \
    X(XSetErrorHandler) \
    X(XSetIOErrorHandler) \
    X(XSetWMNormalHints) \
    X(XSync) \
    X(XTranslateCoordinates) \
    X(XUngrabPointer) \
    X(XUnlockDisplay) \
    X(_XEatDataWords) \
    X(_XGetRequest) \
    X(_XReadPad) \
    X(_XReply)

// The shape extension's entries, from libXext.
#define QV_XEXT_ENTRIES(X) \
    X(XShapeCombineMask) \
    X(XShapeCombineRectangles) \
    X(XShapeQueryExtension)

struct XlibImportTable {
    QV_XLIB_ENTRIES(QV_IMPORT_SLOT)
    // libX11 1.7 and later; null before, where a lost connection keeps Xlib's own exit.
    decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler = nullptr;

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        QV_XLIB_ENTRIES(QV_IMPORT_FILL)
        XSetIOErrorExitHandler = reinterpret_cast<decltype(XSetIOErrorExitHandler)>(take("XSetIOErrorExitHandler"));
        return true;
    }
};

struct XextImportTable {
    QV_XEXT_ENTRIES(QV_IMPORT_SLOT)

    template <class Take>
    bool Fill(Take take) {
        QV_XEXT_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

// Each opens its libraries and fills their tables, once for the run (thread-safe); false when
// one cannot be had, and the adapter that asked then does without the X server's help.
bool LoadXlib();
bool LoadXext();  // libX11 too

// The tables. Each only after its load succeeded.
const XlibImportTable& XlibImports();
const XextImportTable& XextImports();

#define XAllocSizeHints (XlibImports().XAllocSizeHints)
#define XCheckIfEvent (XlibImports().XCheckIfEvent)
#define XCloseDisplay (XlibImports().XCloseDisplay)
#define XConfigureWindow (XlibImports().XConfigureWindow)
#define XDefaultRootWindow (XlibImports().XDefaultRootWindow)
#define XFetchName (XlibImports().XFetchName)
#define XFree (XlibImports().XFree)
#define XGetWMNormalHints (XlibImports().XGetWMNormalHints)
#define XGetWindowAttributes (XlibImports().XGetWindowAttributes)
#define XGetWindowProperty (XlibImports().XGetWindowProperty)
#define XInternAtom (XlibImports().XInternAtom)
#define XLowerWindow (XlibImports().XLowerWindow)
#define XMapRaised (XlibImports().XMapRaised)
#define XMoveResizeWindow (XlibImports().XMoveResizeWindow)
#define XMoveWindow (XlibImports().XMoveWindow)
#define XNewModifiermap (XlibImports().XNewModifiermap)
#define XNextEvent (XlibImports().XNextEvent)
#define XOpenDisplay (XlibImports().XOpenDisplay)
#define XPutBackEvent (XlibImports().XPutBackEvent)
#define XQueryPointer (XlibImports().XQueryPointer)
#define XQueryTree (XlibImports().XQueryTree)
#define XRaiseWindow (XlibImports().XRaiseWindow)
#define XSelectInput (XlibImports().XSelectInput)
#define XSendEvent (XlibImports().XSendEvent)
#define XSetAfterFunction (XlibImports().XSetAfterFunction)
#define XSetErrorHandler (XlibImports().XSetErrorHandler)
#define XSetIOErrorHandler (XlibImports().XSetIOErrorHandler)
#define XSetWMNormalHints (XlibImports().XSetWMNormalHints)
#define XSync (XlibImports().XSync)
#define XTranslateCoordinates (XlibImports().XTranslateCoordinates)
#define XUngrabPointer (XlibImports().XUngrabPointer)
#define XUnlockDisplay (XlibImports().XUnlockDisplay)
#define XShapeCombineMask (XextImports().XShapeCombineMask)
#define XShapeCombineRectangles (XextImports().XShapeCombineRectangles)
#define XShapeQueryExtension (XextImports().XShapeQueryExtension)
#define _XEatDataWords (XlibImports()._XEatDataWords)
#define _XGetRequest (XlibImports()._XGetRequest)
#define _XReadPad (XlibImports()._XReadPad)
#define _XReply (XlibImports()._XReply)
