// libsystemd's D-Bus client (sd-bus) reached through a table filled on first use: the tray icon
// and the screen-saver inhibit are the only users, and libsystemd brings six libraries of its
// own (compression, crypto, capabilities) that a run without either would map and relocate at
// every start for nothing. Files that talk D-Bus include this header instead of
// <systemd/sd-bus.h>; the engine is not linked against libsystemd, so a call to a function not
// in the list below fails to link.
#pragma once

#include "platform/imports/import_entries.h"
#include <systemd/sd-bus.h>

#define QV_SD_BUS_ENTRIES(X) \
    X(sd_bus_add_object_vtable) \
    X(sd_bus_call_method) \
    X(sd_bus_call_method_async) \
    X(sd_bus_emit_signal) \
    X(sd_bus_error_free) \
    X(sd_bus_flush) \
    X(sd_bus_flush_close_unref) \
    X(sd_bus_match_signal) \
    X(sd_bus_message_append) \
    X(sd_bus_message_append_array) \
    X(sd_bus_message_close_container) \
    X(sd_bus_message_is_method_error) \
    X(sd_bus_message_open_container) \
    X(sd_bus_message_read) \
    X(sd_bus_message_unref) \
    X(sd_bus_object_vtable_format) \
    X(sd_bus_open_user) \
    X(sd_bus_process) \
    X(sd_bus_reply_method_return) \
    X(sd_bus_request_name) \
    X(sd_bus_set_method_call_timeout) \
    X(sd_bus_slot_unref)

struct SdBusImportTable {
    QV_SD_BUS_ENTRIES(QV_IMPORT_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        QV_SD_BUS_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

// True when a session bus may be reached at all: the address sd-bus would use for the user's
// bus is named (DBUS_SESSION_BUS_ADDRESS) or its default socket ($XDG_RUNTIME_DIR/bus) exists.
// Without one, connecting would fail anyway, so the library is not even opened.
bool SessionBusMayExist();

// Opens libsystemd and fills the table, once for the run (thread-safe). False when it cannot;
// the first failure is told on stderr once.
bool LoadSdBusLibrary();

// The table. Only called after LoadSdBusLibrary succeeded: every sd-bus object (a bus, a slot,
// a message) exists only once it has.
const SdBusImportTable& SdBusImports();

#define sd_bus_add_object_vtable (SdBusImports().sd_bus_add_object_vtable)
#define sd_bus_call_method (SdBusImports().sd_bus_call_method)
#define sd_bus_call_method_async (SdBusImports().sd_bus_call_method_async)
#define sd_bus_emit_signal (SdBusImports().sd_bus_emit_signal)
#define sd_bus_error_free (SdBusImports().sd_bus_error_free)
#define sd_bus_flush (SdBusImports().sd_bus_flush)
#define sd_bus_flush_close_unref (SdBusImports().sd_bus_flush_close_unref)
#define sd_bus_match_signal (SdBusImports().sd_bus_match_signal)
#define sd_bus_message_append (SdBusImports().sd_bus_message_append)
#define sd_bus_message_append_array (SdBusImports().sd_bus_message_append_array)
#define sd_bus_message_close_container (SdBusImports().sd_bus_message_close_container)
#define sd_bus_message_is_method_error (SdBusImports().sd_bus_message_is_method_error)
#define sd_bus_message_open_container (SdBusImports().sd_bus_message_open_container)
#define sd_bus_message_read (SdBusImports().sd_bus_message_read)
#define sd_bus_message_unref (SdBusImports().sd_bus_message_unref)
// The vtable's start entry refers to this object of the library's (SD_BUS_VTABLE_START), so a
// vtable can only be built once the library is open.
#define sd_bus_object_vtable_format (*SdBusImports().sd_bus_object_vtable_format)
#define sd_bus_open_user (SdBusImports().sd_bus_open_user)
#define sd_bus_process (SdBusImports().sd_bus_process)
#define sd_bus_reply_method_return (SdBusImports().sd_bus_reply_method_return)
#define sd_bus_request_name (SdBusImports().sd_bus_request_name)
#define sd_bus_set_method_call_timeout (SdBusImports().sd_bus_set_method_call_timeout)
#define sd_bus_slot_unref (SdBusImports().sd_bus_slot_unref)
