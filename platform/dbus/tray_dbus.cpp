// The notification-area icon as a StatusNotifierItem on the session D-Bus (sd-bus). The item
// lives on a bus connection of its own, opened when the icon is added and closed when it is
// removed: a panel forgets an item when its bus name goes, so closing the connection is the
// removal every host understands. All state is private to this file under one lock, because
// the icon is changed by script commands (possibly on the frame thread) while the main
// thread's event pump serves the bus.
#include "platform/tray.h"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/imports/sd_bus_import.h"
#include "platform/text_codec.h"
#include "platform/window.h"

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* FALLBACK_ICON_NAME = "application-x-executable";
constexpr size_t MAX_QUEUED_EVENTS = 64;

struct TrayState {
    sd_bus* bus = nullptr;
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* watchSlot = nullptr;
    sd_bus_slot* registerSlot = nullptr;
    std::string serviceName;
    std::string tipUtf8;
    std::vector<uint8_t> argb;  // the picture in the item's byte order (A, R, G, B per pixel)
    int32_t width = 0, height = 0;
    bool listed = false;
    uint32_t generation = 0;    // a new bus name for every icon added after a removal
    std::deque<PlatformEvent> events;
};

std::mutex trayLock;
TrayState trayState;

// ---- Properties. Each getter runs inside sd_bus_process, under trayLock. ----

int GetConstantString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    const char* value = "";
    if (!std::strcmp(property, "Category")) value = "ApplicationStatus";
    else if (!std::strcmp(property, "Id")) value = "quaven";
    else if (!std::strcmp(property, "Status")) value = "Active";
    return sd_bus_message_append(reply, "s", value);
}

int GetTitle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", trayState.tipUtf8.c_str());
}

int GetIconName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", trayState.argb.empty() ? FALLBACK_ICON_NAME : "");
}

int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", int32_t(0));
}

int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

// Appends an a(iiay) list holding the icon's picture, or nothing.
int AppendPixmaps(sd_bus_message* reply, bool withPicture) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r < 0) return r;
    if (withPicture && !trayState.argb.empty()) {
        if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
        if ((r = sd_bus_message_append(reply, "ii", trayState.width, trayState.height)) < 0) return r;
        if ((r = sd_bus_message_append_array(reply, 'y', trayState.argb.data(), trayState.argb.size())) < 0) return r;
        if ((r = sd_bus_message_close_container(reply)) < 0) return r;
    }
    return sd_bus_message_close_container(reply);
}

int GetIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return AppendPixmaps(reply, true);
}

int GetNoPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return AppendPixmaps(reply, false);
}

int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = AppendPixmaps(reply, false)) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", trayState.tipUtf8.c_str(), "")) < 0) return r;
    return sd_bus_message_close_container(reply);
}

// ---- Methods: the host reports clicks with the pointer's desktop position. ----

// Any program on the session bus may call these, with any numbers: a position is held within
// the desktop's range before the engine sees it.
int QueueClick(sd_bus_message* m, PlatformEventType type) {
    int32_t x = 0, y = 0;
    int r = sd_bus_message_read(m, "ii", &x, &y);
    if (r < 0) return r;
    if (trayState.events.size() < MAX_QUEUED_EVENTS) {
        PlatformEvent e;
        e.type = type;
        e.x = ClampDesktopCoord(x);
        e.y = ClampDesktopCoord(y);
        trayState.events.push_back(std::move(e));
    }
    return sd_bus_reply_method_return(m, "");
}

int OnActivate(sd_bus_message* m, void*, sd_bus_error*) { return QueueClick(m, PLATFORM_EVENT_TRAY_ACTIVATE); }
int OnContextMenu(sd_bus_message* m, void*, sd_bus_error*) { return QueueClick(m, PLATFORM_EVENT_TRAY_MENU); }
// A middle click and the wheel mean nothing to the engine; they are answered and dropped
// without their numbers being read.
int OnSecondaryActivate(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
int OnScroll(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// Built on first use: its start entry refers to an object of libsystemd's, opened only then.
const sd_bus_vtable* ItemVtable() {
    static const sd_bus_vtable ITEM_VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", GetConstantString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", GetConstantString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", GetTitle, 0, 0),
        SD_BUS_PROPERTY("Status", "s", GetConstantString, 0, 0),
        SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", GetIconName, 0, 0),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetIconPixmap, 0, 0),
        SD_BUS_PROPERTY("OverlayIconName", "s", GetConstantString, 0, 0),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetNoPixmap, 0, 0),
        SD_BUS_PROPERTY("AttentionIconName", "s", GetConstantString, 0, 0),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetNoPixmap, 0, 0),
        SD_BUS_PROPERTY("AttentionMovieName", "s", GetConstantString, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", OnContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", OnSecondaryActivate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", OnScroll, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    return ITEM_VTABLE;
}

// ---- Registration with the watcher. ----

int OnRegistered(sd_bus_message* m, void*, sd_bus_error*) {
    trayState.listed = !sd_bus_message_is_method_error(m, nullptr);
    trayState.registerSlot = sd_bus_slot_unref(trayState.registerSlot);
    return 0;
}

void OfferToWatcher() {
    trayState.registerSlot = sd_bus_slot_unref(trayState.registerSlot);
    trayState.listed = false;
    sd_bus_call_method_async(trayState.bus, &trayState.registerSlot, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                             "RegisterStatusNotifierItem", OnRegistered, nullptr, "s", trayState.serviceName.c_str());
    sd_bus_flush(trayState.bus);
}

// A watcher that starts (a panel restarted, or the first one of a session) learns of the icon.
int OnNameOwnerChanged(sd_bus_message* m, void*, sd_bus_error*) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (!name || std::strcmp(name, WATCHER_NAME) != 0) return 0;
    if (newOwner && *newOwner) OfferToWatcher();
    else trayState.listed = false;
    return 0;
}

void CloseBus() {
    // Slots and a bus exist only once libsystemd was opened; without them there is nothing to
    // close and no reason to open it.
    if (trayState.bus) {
        trayState.registerSlot = sd_bus_slot_unref(trayState.registerSlot);
        trayState.watchSlot = sd_bus_slot_unref(trayState.watchSlot);
        trayState.objectSlot = sd_bus_slot_unref(trayState.objectSlot);
        trayState.bus = sd_bus_flush_close_unref(trayState.bus);
    }
    trayState.listed = false;
    trayState.serviceName.clear();
}

bool OpenBus() {
    if (!SessionBusMayExist() || !LoadSdBusLibrary()) return false;
    if (sd_bus_open_user(&trayState.bus) < 0) {
        trayState.bus = nullptr;
        return false;
    }
    trayState.serviceName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                         std::to_string(++trayState.generation);
    if (sd_bus_add_object_vtable(trayState.bus, &trayState.objectSlot, ITEM_PATH, ITEM_INTERFACE, ItemVtable(), nullptr) < 0 ||
        sd_bus_request_name(trayState.bus, trayState.serviceName.c_str(), 0) < 0 ||
        sd_bus_match_signal(trayState.bus, &trayState.watchSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, nullptr) < 0) {
        CloseBus();
        return false;
    }
    OfferToWatcher();
    return true;
}

}  // namespace

bool PlatformSetTrayIcon(const char* tipSjis, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride) {
    std::lock_guard<std::mutex> guard(trayLock);
    trayState.tipUtf8 = Cp932ToUtf8(tipSjis ? tipSjis : "");
    trayState.argb.clear();
    trayState.width = trayState.height = 0;
    if (bgra && width > 0 && height > 0 && stride >= width * 4) {
        trayState.argb.resize(size_t(width) * size_t(height) * 4);
        uint8_t* out = trayState.argb.data();
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = bgra + size_t(y) * size_t(stride);
            for (int32_t x = 0; x < width; ++x, out += 4) {
                out[0] = row[x * 4 + 3];
                out[1] = row[x * 4 + 2];
                out[2] = row[x * 4 + 1];
                out[3] = row[x * 4 + 0];
            }
        }
        trayState.width = width;
        trayState.height = height;
    }
    if (!trayState.bus) return OpenBus();
    // Already on the bus: the host reads the new values when told they changed.
    for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle"})
        sd_bus_emit_signal(trayState.bus, ITEM_PATH, ITEM_INTERFACE, signal, "");
    sd_bus_flush(trayState.bus);
    return true;
}

void PlatformRemoveTrayIcon() {
    std::lock_guard<std::mutex> guard(trayLock);
    CloseBus();
    trayState.events.clear();
}

bool PlatformTrayIconListed() {
    std::lock_guard<std::mutex> guard(trayLock);
    return trayState.bus && trayState.listed;
}

bool PlatformPumpTray(PlatformEvent* event) {
    std::lock_guard<std::mutex> guard(trayLock);
    if (trayState.bus) {
        // Every request that has arrived is served now; sd_bus_process never waits for more.
        for (int served = 0; served < 256; ++served) {
            int r = sd_bus_process(trayState.bus, nullptr);
            if (r < 0) {
                // The bus went away (the session ended): the icon is gone with it.
                CloseBus();
                break;
            }
            if (r == 0) break;
        }
    }
    if (trayState.events.empty()) return false;
    *event = std::move(trayState.events.front());
    trayState.events.pop_front();
    return true;
}
