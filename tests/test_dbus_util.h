// Helpers of the tests that talk D-Bus: a private session bus (a dbus-daemon of the test's own,
// so that nothing reaches the user's desktop) and a small StatusNotifierWatcher that records
// the items offered to it, as a desktop panel's watcher would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/test_wait.h"

// A dbus-daemon with the session configuration, listening on a fresh socket; stopped with the
// object. Start() points DBUS_SESSION_BUS_ADDRESS at it.
struct PrivateSessionBus {
    pid_t pid = -1;
    std::string address;

    bool Start() {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        // The daemon prints its address once it listens; it is the one line we wait for.
        std::string line;
        WaitUntil([&] {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            char c;
            while (read(out[0], &c, 1) == 1) {
                if (c == '\n') return true;
                line += c;
            }
            return true;  // the daemon ended without an address
        });
        close(out[0]);
        address = line;
        if (address.empty()) return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }
    ~PrivateSessionBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            WaitForExit(pid);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

// A connection of the test's own to the private bus, optionally owning the watcher's name.
// Process() serves what has arrived; the calls block, so the item must be served by another
// thread meanwhile.
struct TrayWatcher {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::vector<std::string> offered;  // the service names items registered with

    static int OnRegister(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service = nullptr;
        if (sd_bus_message_read(m, "s", &service) < 0) return -1;
        static_cast<TrayWatcher*>(self)->offered.push_back(service ? service : "");
        return sd_bus_reply_method_return(m, "");
    }

    bool Connect() { return sd_bus_open_user(&bus) >= 0; }
    bool BecomeWatcher() {
        static const sd_bus_vtable VTABLE[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                        VTABLE, this) >= 0 &&
               sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) >= 0;
    }
    void Process() {
        while (sd_bus_process(bus, nullptr) > 0) {}
    }
    bool NameHasOwner(const std::string& name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name.c_str());
        int has = 0;
        if (r >= 0) sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has != 0;
    }
    // A string property of the item (empty after an error).
    std::string StringProperty(const std::string& service, const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        std::string result;
        if (sd_bus_get_property_string(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", name,
                                       &error, &value) >= 0 && value)
            result = value;
        std::free(value);
        sd_bus_error_free(&error);
        return result;
    }
    // The first picture of an a(iiay) list: its size and bytes; false after an error.
    static bool ReadPixmaps(sd_bus_message* m, int32_t* w, int32_t* h, std::vector<uint8_t>* bytes) {
        *w = *h = 0;
        bytes->clear();
        if (sd_bus_message_enter_container(m, 'a', "(iiay)") < 0) return false;
        if (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
            const void* data = nullptr;
            size_t size = 0;
            if (sd_bus_message_read(m, "ii", w, h) < 0 || sd_bus_message_read_array(m, 'y', &data, &size) < 0)
                return false;
            bytes->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            sd_bus_message_exit_container(m);
        }
        return sd_bus_message_exit_container(m) >= 0;
    }
    bool IconPixmap(const std::string& service, int32_t* w, int32_t* h, std::vector<uint8_t>* bytes) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        bool ok = sd_bus_get_property(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                      "IconPixmap", &error, &reply, "a(iiay)") >= 0 &&
                  ReadPixmaps(reply, w, h, bytes);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return ok;
    }
    // The tool tip's title text.
    std::string ToolTipTitle(const std::string& service) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string title;
        if (sd_bus_get_property(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                                &error, &reply, "(sa(iiay)ss)") >= 0 &&
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0) {
            const char *icon = nullptr, *text = nullptr, *description = nullptr;
            int32_t w, h;
            std::vector<uint8_t> bytes;
            if (sd_bus_message_read(reply, "s", &icon) >= 0 && ReadPixmaps(reply, &w, &h, &bytes) &&
                sd_bus_message_read(reply, "ss", &text, &description) >= 0 && text)
                title = text;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return title;
    }
    // Calls a click method of the item (Activate, ContextMenu) at a desktop position.
    bool Click(const std::string& service, const char* method, int32_t x, int32_t y) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                   &error, nullptr, "ii", x, y);
        sd_bus_error_free(&error);
        return r >= 0;
    }
    // Calls the item's Scroll method, as a panel does for the wheel over the icon.
    bool Scroll(const std::string& service, int32_t delta, const char* orientation) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                                   &error, nullptr, "is", delta, orientation);
        sd_bus_error_free(&error);
        return r >= 0;
    }
    ~TrayWatcher() {
        sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};
