// Owning handles for GLib objects and strings, so that every path out of a
// function (an early return, an exception) gives its references back.
#pragma once

#include <glib-object.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace boardsim {

// One reference to a GObject (g_object_unref when it goes).
template <class T> class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectRef adopt(T *object) { return GObjectRef(object); }
    // Adds a reference of its own.
    static GObjectRef share(T *object) {
        if (object != nullptr)
            g_object_ref(object);
        return GObjectRef(object);
    }

    GObjectRef(GObjectRef &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef &operator=(GObjectRef &&other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef &) = delete;
    GObjectRef &operator=(const GObjectRef &) = delete;
    ~GObjectRef() { reset(); }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (T *object = std::exchange(object_, nullptr))
            g_object_unref(object);
    }

private:
    explicit GObjectRef(T *object) : object_(object) {}
    T *object_ = nullptr;
};

// A string GLib allocated, as a std::string; the GLib copy is freed.
inline std::string take_gstring(gchar *text) {
    std::unique_ptr<gchar, decltype(&g_free)> owned(text, g_free);
    return owned ? std::string(owned.get()) : std::string();
}

// Throws std::runtime_error "usbfs emulation: WHAT[: the error's message]",
// freeing the error.
[[noreturn]] inline void throw_glib_error(const char *what, GError *error) {
    std::string message = std::string("usbfs emulation: ") + what;
    if (error != nullptr) {
        message += std::string(": ") + error->message;
        g_error_free(error);
    }
    throw std::runtime_error(message);
}

}  // namespace boardsim
