#include "boardsim/usbfs_device.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

namespace boardsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char PRELOAD_LIBRARY[] = "libumockdev-preload.so.0";
constexpr char REEXEC_GUARD[] = "QUILLFEN_PRELOAD_REEXEC";

constexpr uint8_t EP_OUT = 0x02;
constexpr uint8_t EP_IN = 0x81;
constexpr uint8_t EP_IN_AUX = 0x83;
constexpr uint8_t REPORT_BYTES = 64;
constexpr int INTERFACES = 2;
// The bridge's reports travel on interface 1; interface 0 is a HID input that
// never delivers data.
constexpr unsigned DATA_INTERFACE = 1;
constexpr unsigned AUX_INTERFACE = 0;
// The kernel keeps interface claims in one bit per interface number.
constexpr unsigned CLAIM_BITS = 32;
constexpr char HID_DRIVER[] = "usbhid";
constexpr char USBFS_DRIVER[] = "usbfs";
constexpr uint16_t HID_REPORT_DESCRIPTOR_BYTES = 34;
constexpr uint16_t LANGID_EN_US = 0x0409;

constexpr uint16_t HUB_VENDOR = 0x1d6b;  // what Linux root hubs report
constexpr uint16_t HUB_PRODUCT = 0x0002;
constexpr int MAX_DEVNUM = 127;  // USB addresses 1 to 127

// ---------------------------------------------------------------- descriptors

void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

struct DeviceFields {
    uint8_t device_class = 0;
    uint8_t device_protocol = 0;
    uint8_t max_packet_size0 = 64;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcd_device = 0x0100;
    uint8_t manufacturer_index = 0;
    uint8_t product_index = 0;
};

std::vector<uint8_t> device_descriptor(const DeviceFields &f) {
    std::vector<uint8_t> d = {18, 1};
    put16(d, 0x0200);  // bcdUSB
    d.insert(d.end(), {f.device_class, 0, f.device_protocol, f.max_packet_size0});
    put16(d, f.vendor);
    put16(d, f.product);
    put16(d, f.bcd_device);
    d.insert(d.end(), {f.manufacturer_index, f.product_index, 0 /* iSerial */, 1 /* configs */});
    return d;
}

void add_interface(std::vector<uint8_t> &c, uint8_t number, uint8_t endpoints, uint8_t cls) {
    c.insert(c.end(), {9, 4, number, 0, endpoints, cls, 0, 0, 0});
}

void add_hid(std::vector<uint8_t> &c) {
    c.insert(c.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
    put16(c, HID_REPORT_DESCRIPTOR_BYTES);
}

void add_endpoint(std::vector<uint8_t> &c, uint8_t address, uint16_t max_packet, uint8_t interval) {
    c.insert(c.end(), {7, 5, address, 3 /* interrupt */});
    put16(c, max_packet);
    c.push_back(interval);
}

// Starts a configuration descriptor; finish_configuration() fills in its length.
std::vector<uint8_t> start_configuration(uint8_t interfaces, uint8_t attributes, uint8_t max_power) {
    return {9, 2, 0, 0, interfaces, 1, 0, attributes, max_power};
}

void finish_configuration(std::vector<uint8_t> &c) {
    c[2] = uint8_t(c.size() & 0xFF);
    c[3] = uint8_t(c.size() >> 8);
}

std::vector<uint8_t> bridge_configuration() {
    std::vector<uint8_t> c = start_configuration(INTERFACES, 0x80, 50);
    add_interface(c, AUX_INTERFACE, 1, 3 /* HID */);
    add_hid(c);
    add_endpoint(c, EP_IN_AUX, REPORT_BYTES, 1);
    add_interface(c, DATA_INTERFACE, 2, 3);
    add_hid(c);
    add_endpoint(c, EP_IN, REPORT_BYTES, 1);
    add_endpoint(c, EP_OUT, REPORT_BYTES, 1);
    finish_configuration(c);
    return c;
}

std::vector<uint8_t> bridge_device_descriptor(const UsbIdentity &id) {
    DeviceFields f;
    f.max_packet_size0 = id.max_packet_size0;
    f.vendor = id.vendor_id;
    f.product = id.product_id;
    f.manufacturer_index = id.manufacturer_index;
    f.product_index = id.product_index;
    return device_descriptor(f);
}

std::vector<uint8_t> root_hub_descriptors() {
    DeviceFields f;
    f.device_class = 9;  // hub
    f.device_protocol = 1;
    f.vendor = HUB_VENDOR;
    f.product = HUB_PRODUCT;
    f.bcd_device = 0x0601;
    std::vector<uint8_t> d = device_descriptor(f);
    std::vector<uint8_t> c = start_configuration(1, 0xE0, 0);
    add_interface(c, 0, 1, 9);
    add_endpoint(c, 0x81, 4, 12);
    finish_configuration(c);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

// USB strings are UTF-16LE; the text is taken as UTF-8. Characters outside
// the basic plane become '?', and the text is cut to fit the 255-byte limit.
std::vector<uint8_t> string_descriptor(const std::string &text) {
    std::vector<uint8_t> d = {0, 3};
    size_t i = 0;
    while (i < text.size() && d.size() + 2 <= 254) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : 3;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (code > 0xFFFF)
            code = '?';
        put16(d, uint16_t(code));
    }
    d[0] = uint8_t(d.size());
    return d;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

// A sysfs text attribute value in umockdev's record format.
std::string record_text(const std::string &value) {
    std::string s;
    for (char ch : value) {
        if (ch == '\\')
            s += "\\\\";
        else if (ch == '\n')
            s += "\\n";
        else
            s += ch;
    }
    return s + "\\n";
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, args);
    va_end(args);
    if (n < 0)
        throw std::bad_alloc();
    std::string s(text, size_t(n));
    free(text);
    return s;
}

std::string devnode_of(int busnum, int devnum) {
    return format("/dev/bus/usb/%03d/%03d", busnum, devnum);
}

std::string hub_syspath(int busnum) {
    return format("/sys/devices/platform/quillfen_hcd.%d/usb%d", busnum, busnum);
}

// One usb_device in umockdev's record format (see umockdev_testbed_add_from_string).
struct Record {
    std::string syspath;  // starting with /sys/devices/
    int busnum = 1;
    int devnum = 1;
    int speed = 12;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcd_device = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product_name;
    std::vector<uint8_t> descriptors;  // device descriptor, then configuration

    std::string text() const {
        std::string r = "P: " + syspath.substr(4) + "\n";
        r += format("N: bus/usb/%03d/%03d\n", busnum, devnum);
        r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
        r += format("E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: DEVNAME=%s\n", busnum, devnum,
                    devnode_of(busnum, devnum).c_str());
        r += format("E: PRODUCT=%x/%x/%x\nE: TYPE=0/0/0\n", vendor, product, bcd_device);
        r += format("E: MAJOR=189\nE: MINOR=%d\n", (busnum - 1) * 128 + devnum - 1);
        r += format("A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=%d\\n\n", busnum, devnum, speed);
        r += "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
        r += format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n", vendor,
                    product, bcd_device);
        if (manufacturer)
            r += "A: manufacturer=" + record_text(*manufacturer) + "\n";
        if (product_name)
            r += "A: product=" + record_text(*product_name) + "\n";
        r += "H: descriptors=" + hex(descriptors) + "\n";
        return r;
    }
};

void fail(const char *what, GError *error) {
    std::string message = std::string("usbfs emulation: ") + what;
    if (error != nullptr) {
        message += std::string(": ") + error->message;
        g_error_free(error);
    }
    throw std::runtime_error(message);
}

}  // namespace

// ------------------------------------------------------------------ preload

void ensure_preloaded(char **argv) {
    if (void *handle = dlopen(PRELOAD_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(handle);
        unsetenv(REEXEC_GUARD);
        return;
    }
    if (getenv(REEXEC_GUARD) != nullptr) {
        fprintf(stderr, "%s: %s is not loaded even under LD_PRELOAD\n", argv[0], PRELOAD_LIBRARY);
        _exit(127);
    }
    setenv(REEXEC_GUARD, "1", 1);
    std::string preload = PRELOAD_LIBRARY;
    if (const char *old = getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // A sanitizer runtime insists on coming first; the preload library has to.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    execv("/proc/self/exe", argv);
    fprintf(stderr, "%s: cannot re-execute under %s: %s\n", argv[0], PRELOAD_LIBRARY, strerror(errno));
    _exit(127);
}

// ---------------------------------------------------------------------- bus

struct UsbfsBus::Impl {
    UMockdevTestbed *testbed = nullptr;
    std::mutex mutex;  // every change to the testbed and the tables below
    std::set<int> hubs;
    std::map<int, std::set<int>> devnums;  // in use, per bus
    std::map<int, int> next_devnum;        // per bus: where the search for a free number starts
    std::map<int, std::set<int>> ports;    // in use, per bus

    void add_from_string_locked(const std::string &text) {
        GError *error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &error))
            fail("cannot add device", error);
    }

    void ensure_hub_locked(int busnum) {
        if (!hubs.insert(busnum).second)
            return;
        Record hub;
        hub.syspath = hub_syspath(busnum);
        hub.busnum = busnum;
        hub.devnum = 1;
        hub.speed = 480;
        hub.vendor = HUB_VENDOR;
        hub.product = HUB_PRODUCT;
        hub.bcd_device = 0x0601;
        hub.descriptors = root_hub_descriptors();
        add_from_string_locked(hub.text());
        umockdev_testbed_uevent(testbed, hub.syspath.c_str(), "add");
        devnums[busnum].insert(1);
        if (!next_devnum.count(busnum))
            next_devnum[busnum] = 2;
    }

    void remove_hub_locked(int busnum) {
        if (!hubs.count(busnum))
            return;
        if (devnums[busnum].size() > 1)
            throw std::logic_error("usbfs emulation: devices are still plugged into this bus");
        const std::string path = hub_syspath(busnum);
        umockdev_testbed_uevent(testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, path.c_str());
        devnums[busnum].erase(1);
        hubs.erase(busnum);
    }

    // The wanted number if free; otherwise numbered as the kernel does: the
    // next free number from the one after the last handed out, wrapping from
    // 127 to 1 and skipping every number in use (the root hub holds 1).
    int take_devnum_locked(int busnum, int wanted) {
        std::set<int> &used = devnums[busnum];
        if (wanted > 1 && wanted <= MAX_DEVNUM && !used.count(wanted)) {
            used.insert(wanted);
            next_devnum[busnum] = wanted >= MAX_DEVNUM ? 1 : wanted + 1;
            return wanted;
        }
        int n = next_devnum.count(busnum) ? next_devnum[busnum] : 1;
        for (int tries = 0; tries < MAX_DEVNUM; ++tries, n = n >= MAX_DEVNUM ? 1 : n + 1) {
            if (used.count(n))
                continue;
            used.insert(n);
            next_devnum[busnum] = n >= MAX_DEVNUM ? 1 : n + 1;
            return n;
        }
        throw std::runtime_error("usbfs emulation: no free device number on the bus");
    }

    int take_port_locked(int busnum) {
        std::set<int> &used = ports[busnum];
        int port = 1;
        while (used.count(port))
            ++port;
        used.insert(port);
        return port;
    }
};

UsbfsBus::UsbfsBus() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();  // sets $UMOCKDEV_DIR
    // Only meaningful once $UMOCKDEV_DIR is set, and cached after the first call.
    if (!umockdev_in_mock_environment()) {
        g_clear_object(&impl_->testbed);
        throw std::runtime_error(
            std::string("usbfs emulation: ") + PRELOAD_LIBRARY +
            " is not interposing; link it first or call ensure_preloaded(argv) in main()");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ensure_hub_locked(1);
}

UsbfsBus::~UsbfsBus() {
    g_clear_object(&impl_->testbed);  // removes the temporary /sys and /dev
}

UsbfsBus &UsbfsBus::instance() {
    static UsbfsBus bus;
    return bus;
}

void UsbfsBus::remove_root_hub(int busnum) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->remove_hub_locked(busnum);
}

void UsbfsBus::add_root_hub(int busnum) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ensure_hub_locked(busnum);
}

std::string UsbfsBus::root_dir() const {
    gchar *root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string s = root;
    g_free(root);
    return s;
}

// ------------------------------------------------------------------- device

namespace {

// Which driver an interface is bound to, as the kernel keeps it: the HID
// driver, bound at plug-in; usbfs on behalf of the file (libusb handle) that
// claimed the interface; or none, after a detach or once a claim is given up.
struct Binding {
    enum class Driver { None, Hid, Usbfs };
    Driver driver = Driver::Hid;
    const void *owner = nullptr;  // the claiming client, with Usbfs

    const char *name() const {
        return driver == Driver::Hid ? HID_DRIVER : driver == Driver::Usbfs ? USBFS_DRIVER : "";
    }
};

// One appearance of the device on the bus; replugging creates a new one, while
// handles opened on an earlier one keep getting ENODEV from it.
struct Node {
    int devnum = 0;
    std::string devnode;
    bool present = true;
    int fifo = -1;       // the /dev node's FIFO, kept full while nothing is reapable
    bool ready = false;  // FIFO drained (poll reports POLLOUT)
    std::array<Binding, INTERFACES> bindings;
};

// The interface an endpoint belongs to; -1 for none.
int interface_of_endpoint(unsigned endpoint) {
    if (endpoint == EP_IN || endpoint == EP_OUT)
        return DATA_INTERFACE;
    if (endpoint == EP_IN_AUX)
        return AUX_INTERFACE;
    return -1;
}

// A submitted URB. umockdev flushes the client's URB memory back from its own
// thread, so only the ioctl thread touches `data`: the transfer's bytes and
// result live here and are written into the client's URB when it is reaped.
struct Urb {
    UMockdevIoctlData *data = nullptr;      // the client's URB, its buffer resolved as a child
    UMockdevIoctlClient *client = nullptr;  // who submitted it (no reference held)
    Node *node = nullptr;
    Clock::time_point submitted;
    bool reads = false;          // the buffer goes back to the host (IN, or a control read)
    std::vector<uint8_t> bytes;  // the buffer: as submitted, then as it will be reaped
    int status = 0;
    int actual_length = 0;

    void fail(int error) {
        status = error;
        actual_length = 0;
    }
};

// The URBs submitted to one endpoint, completed in order.
struct Pipe {
    std::deque<Urb> queue;
    Clock::time_point last_done{};
};

struct Reply {
    InReport report;
    Clock::time_point ready_at;
};

}  // namespace

struct UsbfsDevice::Impl {
    Impl(UsbFunction &fn, UsbfsOptions opts) : function(fn), options(opts) {}

    UsbFunction &function;
    const UsbfsOptions options;
    UsbfsBus::Impl &bus = *UsbfsBus::instance().impl_;
    int port = 0;
    std::string syspath;

    // Guards the ioctl handler's access to this object; the device's
    // destructor clears `owner` under it so late ioctls get ENODEV.
    struct Dispatch {
        std::mutex mutex;
        Impl *owner = nullptr;
    };
    UMockdevIoctlBase *handler = nullptr;
    // Shared with the handler's signal connections, which may outlive the device.
    std::shared_ptr<Dispatch> dispatch = std::make_shared<Dispatch>();

    std::mutex plug_mutex;  // serialises plug/unplug; taken before `mutex`

    mutable std::mutex mutex;  // everything below
    std::vector<std::unique_ptr<Node>> nodes;
    std::map<Node *, std::deque<Urb>> done;   // completed, waiting to be reaped
    Node *current = nullptr;                  // null while unplugged
    // Each open file and the node it opened (null if it opened no present
    // node); each holds a reference, dropped once seen closed.
    std::map<UMockdevIoctlClient *, Node *> clients;
    int last_devnum = 0;
    UsbIdentity identity;
    Pipe control, out, in, in_aux;
    std::deque<Reply> replies;
    UsbfsCounters counters;
    long transfers_started = 0;  // on 0x02 and 0x81, for unplug_at_transfer
    std::set<unsigned long> reported_ioctls;

    std::thread timer;
    std::condition_variable wake;
    bool stopping = false;

    // ------------------------------------------------------------ plugging

    void plug() {
        UsbIdentity id = function.identity();
        Node *node;
        {
            std::lock_guard<std::mutex> bus_lock(bus.mutex);
            bus.ensure_hub_locked(options.busnum);
            if (port == 0) {
                port = bus.take_port_locked(options.busnum);
                syspath = hub_syspath(options.busnum) + format("/%d-%d", options.busnum, port);
            }
            const int wanted = nodes.empty() ? options.devnum : 0;
            auto fresh = std::make_unique<Node>();
            fresh->devnum = bus.take_devnum_locked(options.busnum, wanted);
            fresh->devnode = devnode_of(options.busnum, fresh->devnum);
            node = fresh.get();
            std::lock_guard<std::mutex> lock(mutex);
            prune_nodes_locked();
            nodes.push_back(std::move(fresh));
            last_devnum = node->devnum;
            current = node;
            identity = id;
            control = out = in = in_aux = Pipe();
            replies.clear();
        }

        std::lock_guard<std::mutex> bus_lock(bus.mutex);
        GError *error = nullptr;
        // The handler must be in place before the device (and its "add") exists.
        if (!umockdev_testbed_attach_ioctl(bus.testbed, node->devnode.c_str(), handler, &error))
            fail("cannot attach the ioctl handler", error);
        Record r;
        r.syspath = syspath;
        r.busnum = options.busnum;
        r.devnum = node->devnum;
        r.vendor = id.vendor_id;
        r.product = id.product_id;
        r.bcd_device = 0x0100;
        r.manufacturer = id.manufacturer;
        r.product_name = id.product;
        r.descriptors = bridge_device_descriptor(id);
        std::vector<uint8_t> config = bridge_configuration();
        r.descriptors.insert(r.descriptors.end(), config.begin(), config.end());
        bus.add_from_string_locked(r.text());

        // The testbed's node is a plain file, always ready for poll(), so
        // libusb would spin on REAPURBNDELAY. A FIFO that is kept full while
        // nothing is reapable makes its poll() sleep until there is.
        const std::string file = UsbfsBus::instance().root_dir() + node->devnode;
        int fifo = -1;
        if (unlink(file.c_str()) != 0 || mkfifo(file.c_str(), 0666) != 0 ||
            (fifo = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
            throw std::runtime_error("usbfs emulation: cannot make the device node a FIFO: " +
                                     std::string(strerror(errno)));
        fcntl(fifo, F_SETPIPE_SZ, 4096);
        std::lock_guard<std::mutex> lock(mutex);
        node->fifo = fifo;
        node->ready = true;  // force the first update to fill it
        update_ready_locked(node);
    }

    // Returns the node that left the bus, or null if the device was not plugged.
    Node *unplug_locked() {
        Node *node = current;
        if (node == nullptr)
            return nullptr;
        node->present = false;
        current = nullptr;
        for (Pipe *pipe : {&control, &out, &in, &in_aux}) {
            for (Urb &urb : pipe->queue) {
                urb.fail(-ESHUTDOWN);  // what the kernel reports for a vanished device
                done[urb.node].push_back(urb);
            }
            pipe->queue.clear();
        }
        replies.clear();
        update_ready_locked(node);
        return node;
    }

    void unplug() {
        std::lock_guard<std::mutex> plug_lock(plug_mutex);
        std::string devnode;
        int devnum = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Node *node = unplug_locked();
            if (node == nullptr)
                return;
            // The node may be pruned as soon as the lock is given up.
            devnode = node->devnode;
            devnum = node->devnum;
        }
        std::lock_guard<std::mutex> bus_lock(bus.mutex);
        // The uevent is built from the device's sysfs entry: send it first.
        umockdev_testbed_uevent(bus.testbed, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(bus.testbed, syspath.c_str());
        // Handles already open keep their connection; no new opens.
        umockdev_testbed_detach_ioctl(bus.testbed, devnode.c_str(), nullptr);
        bus.devnums[options.busnum].erase(devnum);
    }

    void replug() {
        std::lock_guard<std::mutex> plug_lock(plug_mutex);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (current != nullptr)
                return;
        }
        plug();
    }

    // ---------------------------------------------------------- readiness

    void update_ready_locked(Node *node) {
        const bool ready = !done[node].empty();
        if (node->fifo < 0 || ready == node->ready)
            return;
        node->ready = ready;
        char buf[4096];
        if (ready) {
            while (read(node->fifo, buf, sizeof buf) > 0) {
            }
        } else {
            std::memset(buf, 0, sizeof buf);
            while (write(node->fifo, buf, sizeof buf) > 0) {
            }
        }
    }

    // --------------------------------------------------------- completions

    void changed_locked(std::unique_lock<std::mutex> &lock) {
        if (options.latency_us > 0)
            wake.notify_one();
        else
            pump(lock);
    }

    // Completes every transfer that is due, in order of due time; returns when
    // the next one will be, if any is waiting only for time.
    std::optional<Clock::time_point> pump(std::unique_lock<std::mutex> &lock) {
        const auto latency = std::chrono::microseconds(std::max(options.latency_us, 0));
        for (;;) {
            Pipe *next = nullptr;
            Clock::time_point next_due = Clock::time_point::max();
            auto consider = [&](Pipe &pipe, Clock::time_point due) {
                if (due < next_due) {
                    next = &pipe;
                    next_due = due;
                }
            };
            auto earliest = [&](const Pipe &pipe) {
                return std::max(pipe.queue.front().submitted, pipe.last_done) + latency;
            };
            if (!control.queue.empty())
                consider(control, earliest(control));
            if (!out.queue.empty())
                consider(out, earliest(out));
            if (!in.queue.empty() && !replies.empty())
                consider(in, std::max(earliest(in), replies.front().ready_at));
            if (next == nullptr)
                return std::nullopt;
            if (next_due > Clock::now())
                return next_due;

            Urb urb = std::move(next->queue.front());
            next->queue.pop_front();
            if (next == &control)
                complete_control_locked(urb);
            else if (next == &out)
                complete_out(urb, lock);
            else
                complete_in_locked(urb);
            next->last_done = Clock::now();
        }
    }

    void finish_locked(Urb &urb) {
        if (!clients.count(urb.client)) {  // its handle is gone
            g_object_unref(urb.data);
            return;
        }
        Node *node = urb.node;
        if (!node->present)
            urb.fail(-ESHUTDOWN);
        done[node].push_back(std::move(urb));
        update_ready_locked(node);
    }

    void complete_out(Urb &urb, std::unique_lock<std::mutex> &lock) {
        OutOutcome outcome;
        lock.unlock();
        try {
            outcome = function.on_out(urb.bytes.data(), urb.bytes.size());
        } catch (const std::exception &e) {
            fprintf(stderr, "usbfs emulation: the device failed on an OUT report: %s\n", e.what());
            outcome = OutOutcome{-EPROTO, 0, {}};
        }
        lock.lock();
        counters.out_transfers += 1;
        urb.status = outcome.error;
        urb.actual_length = std::clamp(outcome.accepted, 0, int(urb.bytes.size()));
        if (urb.node->present) {
            const Clock::time_point now = Clock::now();
            for (InReport &reply : outcome.replies)
                replies.push_back(Reply{std::move(reply), now});
        }
        finish_locked(urb);
    }

    void complete_in_locked(Urb &urb) {
        const InReport report = std::move(replies.front().report);
        replies.pop_front();
        const size_t n = std::min(report.data.size(), urb.bytes.size());
        std::copy_n(report.data.begin(), n, urb.bytes.begin());
        urb.actual_length = int(n);
        urb.status = report.error;
        if (report.error == 0 && report.data.size() > urb.bytes.size())
            urb.status = -EOVERFLOW;  // the device sent more than the host asked for
        counters.in_transfers += 1;
        finish_locked(urb);
    }

    // Standard requests to the device, answered from the identity; everything
    // else but HID SET_IDLE stalls.
    void complete_control_locked(Urb &urb) {
        counters.control_transfers += 1;
        uint8_t *setup = urb.bytes.data();
        const uint8_t request_type = setup[0];
        const uint8_t request = setup[1];
        const uint16_t value = uint16_t(setup[2] | (setup[3] << 8));
        const uint16_t length = uint16_t(setup[6] | (setup[7] << 8));
        const size_t room = std::min<size_t>(length, urb.bytes.size() - 8);

        std::optional<std::vector<uint8_t>> answer;  // nullopt: stall
        if (request_type == 0x80 && request == 6) {  // GET_DESCRIPTOR
            const uint8_t type = uint8_t(value >> 8);
            const uint8_t index = uint8_t(value & 0xFF);
            if (type == 1) {
                answer = bridge_device_descriptor(identity);
            } else if (type == 2 && index == 0) {
                answer = bridge_configuration();
            } else if (type == 3 && index == 0) {
                answer = std::vector<uint8_t>{4, 3};
                put16(*answer, LANGID_EN_US);
            } else if (type == 3 && index != 0 && index == identity.manufacturer_index &&
                       identity.manufacturer) {
                answer = string_descriptor(*identity.manufacturer);
            } else if (type == 3 && index != 0 && index == identity.product_index && identity.product) {
                answer = string_descriptor(*identity.product);
            }
        } else if (request_type == 0x80 && request == 0) {  // GET_STATUS
            answer = std::vector<uint8_t>{0, 0};
        } else if (request_type == 0x80 && request == 8) {  // GET_CONFIGURATION
            answer = std::vector<uint8_t>{1};
        } else if (!(request_type & 0x80) &&
                   ((request_type & 0x60) == 0 || (request_type == 0x21 && request == 0x0A))) {
            answer = std::vector<uint8_t>();
        }
        if (!answer) {
            urb.fail(-EPIPE);
        } else if (request_type & 0x80) {
            const size_t n = std::min(answer->size(), room);
            std::copy_n(answer->begin(), n, urb.bytes.begin() + 8);
            urb.status = 0;
            urb.actual_length = int(n);
        } else {
            urb.status = 0;
            urb.actual_length = int(room);
        }
        finish_locked(urb);
    }

    // -------------------------------------------------------------- ioctls

    // The node a file opened is the one present under its path at the time;
    // a node that has left the bus is never found again, even when a later
    // node gets the same number and path.
    Node *present_node_locked(const char *devnode) {
        for (auto &node : nodes)
            if (node->present && node->devnode == devnode)
                return node.get();
        return nullptr;
    }

    Node *node_of_locked(UMockdevIoctlClient *client) {
        auto it = clients.find(client);
        return it == clients.end() ? nullptr : it->second;
    }

    struct Answer {
        long result;
        int error;
    };
    static Answer ok(long result = 0) { return {result, 0}; }
    static Answer err(int e) { return {-1, e}; }

    // ------------------------------------------------ interface bindings
    // As usbfs does it: a file claims a free interface (one without a
    // driver); an interface bound to the HID driver or claimed by another
    // file is busy. Releasing or closing gives the claim up without binding
    // any driver again; only the CONNECT ioctl does that.

    static int claim_locked(Node *node, const void *client, unsigned number) {
        if (number >= CLAIM_BITS)
            return EINVAL;
        if (number >= unsigned(INTERFACES))
            return ENOENT;
        Binding &b = node->bindings[number];
        if (b.driver == Binding::Driver::Usbfs && b.owner == client)
            return 0;
        if (b.driver != Binding::Driver::None)
            return EBUSY;
        b = Binding{Binding::Driver::Usbfs, client};
        return 0;
    }

    static int release_locked(Node *node, const void *client, unsigned number) {
        if (number >= CLAIM_BITS)
            return EINVAL;
        if (number >= unsigned(INTERFACES))
            return ENOENT;
        Binding &b = node->bindings[number];
        if (b.driver != Binding::Driver::Usbfs || b.owner != client)
            return EINVAL;
        b = Binding{Binding::Driver::None, nullptr};
        return 0;
    }

    // A transfer on an interface this file has not claimed claims it on the
    // way, if it is free.
    static int check_interface_locked(Node *node, const void *client, unsigned number) {
        return claim_locked(node, client, number);
    }

    // Detaches whatever driver is bound (for usbfs: the claiming file loses
    // its claim), as USBDEVFS_DISCONNECT and DISCONNECT_CLAIM do.
    static void unbind_locked(Node *node, unsigned number) {
        node->bindings[number] = Binding{Binding::Driver::None, nullptr};
    }

    Answer disconnect_claim_locked(Node *node, const void *client, UMockdevIoctlData *arg) {
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
        if (data == nullptr)
            return err(EFAULT);
        usbdevfs_disconnect_claim dc;
        std::memcpy(&dc, data->data, sizeof dc);
        g_object_unref(data);
        dc.driver[sizeof dc.driver - 1] = 0;
        if (dc.interface >= unsigned(INTERFACES))
            return err(EINVAL);
        const Binding &b = node->bindings[dc.interface];
        if (b.driver != Binding::Driver::None) {
            const bool same = std::strcmp(dc.driver, b.name()) == 0;
            if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !same)
                return err(EBUSY);
            if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && same)
                return err(EBUSY);
            unbind_locked(node, dc.interface);
        }
        const int e = claim_locked(node, client, dc.interface);
        return e == 0 ? ok() : err(e);
    }

    Answer get_driver_locked(Node *node, UMockdevIoctlData *arg) {
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        if (data == nullptr)
            return err(EFAULT);
        auto *gd = reinterpret_cast<usbdevfs_getdriver *>(data->data);
        Answer answer = err(ENODATA);
        if (gd->interface < unsigned(INTERFACES) &&
            node->bindings[gd->interface].driver != Binding::Driver::None) {
            std::memset(gd->driver, 0, sizeof gd->driver);
            std::strncpy(gd->driver, node->bindings[gd->interface].name(), sizeof gd->driver - 1);
            answer = ok();
        }
        g_object_unref(data);
        return answer;
    }

    // USBDEVFS_IOCTL with USBDEVFS_DISCONNECT (detach the bound driver) or
    // USBDEVFS_CONNECT (let a kernel driver bind again: 1 when the HID driver
    // took the interface).
    Answer driver_ioctl_locked(Node *node, UMockdevIoctlData *arg) {
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        if (data == nullptr)
            return err(EFAULT);
        usbdevfs_ioctl command;
        std::memcpy(&command, data->data, sizeof command);
        g_object_unref(data);
        if (command.ifno < 0 || command.ifno >= INTERFACES)
            return err(EINVAL);
        Binding &b = node->bindings[unsigned(command.ifno)];
        switch (command.ioctl_code) {
        case USBDEVFS_DISCONNECT:
            if (b.driver == Binding::Driver::None)
                return err(ENODATA);
            unbind_locked(node, unsigned(command.ifno));
            return ok();
        case USBDEVFS_CONNECT:
            if (b.driver != Binding::Driver::None)
                return err(EBUSY);
            b = Binding{Binding::Driver::Hid, nullptr};
            return ok(1);
        default:
            return err(ENOTTY);
        }
    }

    // Handles one ioctl; never waits for anything but this object's lock.
    Answer handle(UMockdevIoctlClient *client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        {
            std::lock_guard<std::mutex> lock(mutex);
            forget_closed_clients_locked();
        }

        if (request == USBDEVFS_SUBMITURB)
            return submit(client, arg);
        if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)
            return reap(client, arg);  // REAPURB cannot block here: it acts like NDELAY

        std::unique_lock<std::mutex> lock(mutex);
        Node *node = node_of_locked(client);
        if (node == nullptr || !node->present)
            return err(ENODEV);

        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            if (caps == nullptr)
                return err(EFAULT);
            const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            return ok();
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            if (data == nullptr)
                return err(EFAULT);
            unsigned int number;
            std::memcpy(&number, data->data, sizeof number);
            g_object_unref(data);
            const int e = request == USBDEVFS_CLAIMINTERFACE ? claim_locked(node, client, number)
                                                             : release_locked(node, client, number);
            return e == 0 ? ok() : err(e);
        }
        case USBDEVFS_DISCONNECT_CLAIM:
            return disconnect_claim_locked(node, client, arg);
        case USBDEVFS_GETDRIVER:
            return get_driver_locked(node, arg);
        case USBDEVFS_IOCTL:
            return driver_ioctl_locked(node, arg);
        case USBDEVFS_DISCARDURB:
            return discard(client, node, arg, lock);
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            return ok();
        default:
            if (reported_ioctls.insert(request).second)
                fprintf(stderr, "usbfs emulation: ioctl 0x%lx is not emulated\n", request);
            return err(ENOTTY);
        }
    }

    // The interface a URB needs claimed, as usbfs works it out: the one its
    // endpoint belongs to, or for a standard or class control request to an
    // interface or endpoint, that one; -1 for none (requests to the device).
    static int interface_needed(const usbdevfs_urb &u, const std::vector<uint8_t> &setup) {
        if (u.type != USBDEVFS_URB_TYPE_CONTROL)
            return interface_of_endpoint(u.endpoint);
        if (setup.size() < 8 || (setup[0] & 0x60) == 0x40)  // vendor requests are not checked
            return -1;
        switch (setup[0] & 0x1F) {
        case 1: return setup[4];                        // interface
        case 2: return interface_of_endpoint(setup[4]); // endpoint
        default: return -1;
        }
    }

    Answer submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
        // Copy the client's URB and its buffer before taking the lock: each
        // resolve is a round trip to the client.
        UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        if (data == nullptr)
            return err(EFAULT);
        auto *u = reinterpret_cast<usbdevfs_urb *>(data->data);
        if (u->buffer_length < 0) {
            g_object_unref(data);
            return err(EINVAL);
        }
        if (u->buffer_length > 0) {
            UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
                data, offsetof(usbdevfs_urb, buffer), size_t(u->buffer_length), nullptr);
            if (buffer == nullptr) {
                g_object_unref(data);
                return err(EFAULT);
            }
            g_object_unref(buffer);  // the URB keeps it
        }
        Urb urb;
        urb.data = data;
        urb.client = client;
        urb.submitted = Clock::now();
        if (u->buffer_length > 0) {
            const auto *buffer = static_cast<const uint8_t *>(u->buffer);
            urb.bytes.assign(buffer, buffer + u->buffer_length);
        }
        urb.reads = (u->endpoint & 0x80) ||
                    (u->type == USBDEVFS_URB_TYPE_CONTROL && !urb.bytes.empty() && (urb.bytes[0] & 0x80));

        std::unique_lock<std::mutex> lock(mutex);
        Node *node = node_of_locked(client);
        Pipe *pipe = nullptr;
        int error = 0;
        bool unplug_now = false;
        if (node == nullptr || !node->present)
            error = ENODEV;
        else if (u->type == USBDEVFS_URB_TYPE_CONTROL)
            pipe = u->endpoint == 0 && u->buffer_length >= 8 ? &control : nullptr;
        else if (u->type == USBDEVFS_URB_TYPE_INTERRUPT || u->type == USBDEVFS_URB_TYPE_BULK)
            pipe = u->endpoint == EP_OUT ? &out : u->endpoint == EP_IN ? &in
                 : u->endpoint == EP_IN_AUX ? &in_aux : nullptr;
        if (error == 0 && pipe == nullptr)
            error = u->type == USBDEVFS_URB_TYPE_CONTROL || u->endpoint == 0 ? EINVAL : ENOENT;
        if (error == 0) {
            // A transfer on an interface held by the HID driver or another
            // file is refused; on a free one it claims it for this file.
            const int number = interface_needed(*u, urb.bytes);
            if (number >= 0)
                error = check_interface_locked(node, client, unsigned(number));
        }
        if (error == 0 && (pipe == &out || pipe == &in)) {
            transfers_started += 1;
            if (transfers_started == options.unplug_at_transfer) {
                error = ENODEV;  // the cable goes as this transfer starts
                unplug_now = true;
            }
        }
        if (error != 0) {
            g_object_unref(data);
            lock.unlock();
            if (unplug_now)
                unplug();
            return err(error);
        }
        urb.node = node;
        pipe->queue.push_back(std::move(urb));
        changed_locked(lock);
        return ok();
    }

    Answer reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
        Urb urb;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Node *node = node_of_locked(client);
            if (node == nullptr)
                return err(ENODEV);
            std::deque<Urb> &queue = done[node];
            auto it = std::find_if(queue.begin(), queue.end(),
                                   [&](const Urb &u) { return u.client == client; });
            if (it == queue.end())
                return err(node->present ? EAGAIN : ENODEV);
            urb = std::move(*it);
            queue.erase(it);
            update_ready_locked(node);
        }
        auto *u = reinterpret_cast<usbdevfs_urb *>(urb.data->data);
        u->status = urb.status;
        u->actual_length = urb.actual_length;
        if (urb.reads && !urb.bytes.empty())
            std::memcpy(u->buffer, urb.bytes.data(), urb.bytes.size());
        // The argument is a `struct usbdevfs_urb **`: point it at the client's URB.
        UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        if (pointer == nullptr) {
            g_object_unref(urb.data);
            return err(EFAULT);
        }
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
        g_object_unref(pointer);
        g_object_unref(urb.data);
        return ok();
    }

    Answer discard(UMockdevIoctlClient *client, Node *node, UMockdevIoctlData *arg,
                   std::unique_lock<std::mutex> &lock) {
        gulong address;  // the argument is the URB's address in the client
        std::memcpy(&address, arg->data, sizeof address);
        for (Pipe *pipe : {&control, &out, &in, &in_aux}) {
            auto it = std::find_if(pipe->queue.begin(), pipe->queue.end(), [&](const Urb &u) {
                return u.client == client && u.data->client_addr == address;
            });
            if (it == pipe->queue.end())
                continue;
            Urb urb = std::move(*it);
            pipe->queue.erase(it);
            urb.fail(-ENOENT);  // what a killed URB reports
            if (pipe == &in)
                counters.in_cancelled += 1;
            done[node].push_back(std::move(urb));
            update_ready_locked(node);
            changed_locked(lock);
            return ok();
        }
        return err(EINVAL);  // already completed, or not ours
    }

    // umockdev signals nothing when a client closes its file descriptor, so
    // each ioctl first forgets the clients whose connection has closed: their
    // waiting transfers (which must not take replies) and interface claims.
    void forget_closed_clients_locked() {
        bool forgot = false;
        for (auto it = clients.begin(); it != clients.end();) {
            UMockdevIoctlClient *client = it->first;
            if (umockdev_ioctl_client_get_connected(client)) {
                ++it;
                continue;
            }
            it = clients.erase(it);
            forget_client_locked(client);
            g_object_unref(client);
            forgot = true;
        }
        if (forgot)
            prune_nodes_locked();
    }

    // Drops the nodes that have left the bus once no open file refers to
    // them and nothing of theirs waits to be reaped, so that many replugs
    // keep no FIFOs open.
    void prune_nodes_locked() {
        for (auto it = nodes.begin(); it != nodes.end();) {
            Node *node = it->get();
            const bool referred = std::any_of(clients.begin(), clients.end(),
                                              [&](const auto &entry) { return entry.second == node; });
            auto waiting = done.find(node);
            if (node->present || referred || (waiting != done.end() && !waiting->second.empty())) {
                ++it;
                continue;
            }
            if (waiting != done.end())
                done.erase(waiting);
            if (node->fifo >= 0)
                close(node->fifo);
            it = nodes.erase(it);
        }
    }

    void forget_client_locked(const void *client) {
        auto drop = [&](std::deque<Urb> &queue) {
            for (auto i = queue.begin(); i != queue.end();) {
                if (i->client == client) {
                    g_object_unref(i->data);
                    i = queue.erase(i);
                } else {
                    ++i;
                }
            }
        };
        for (Pipe *pipe : {&control, &out, &in, &in_aux})
            drop(pipe->queue);
        for (auto &[node, queue] : done) {
            drop(queue);
            update_ready_locked(node);
        }
        // Closing a file gives its claims up; no driver binds again.
        for (auto &node : nodes)
            for (Binding &b : node->bindings)
                if (b.driver == Binding::Driver::Usbfs && b.owner == client)
                    b = Binding{Binding::Driver::None, nullptr};
        wake.notify_one();
    }

    void timer_loop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const std::optional<Clock::time_point> due = pump(lock);
            if (stopping)
                break;
            if (due)
                wake.wait_until(lock, *due);
            else
                wake.wait(lock);
        }
    }

    // ------------------------------------------------- GLib entry points
    // All run on umockdev's worker thread.

    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
        Dispatch *dispatch = dispatch_of(data);
        Answer answer = err(ENODEV);
        {
            std::lock_guard<std::mutex> lock(dispatch->mutex);
            if (dispatch->owner != nullptr)
                answer = dispatch->owner->handle(client);
        }
        umockdev_ioctl_client_complete(client, answer.result, answer.error);
        return TRUE;
    }

    static void on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
        Dispatch *dispatch = dispatch_of(data);
        std::lock_guard<std::mutex> lock(dispatch->mutex);
        if (dispatch->owner == nullptr)
            return;
        Impl &d = *dispatch->owner;
        std::lock_guard<std::mutex> state(d.mutex);
        Node *node = d.present_node_locked(umockdev_ioctl_client_get_devnode(client));
        d.clients.emplace(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), node);
    }

    static Dispatch *dispatch_of(gpointer data) { return static_cast<std::shared_ptr<Dispatch> *>(data)->get(); }
    static void free_dispatch(gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Dispatch> *>(data); }
};

UsbfsDevice::UsbfsDevice(UsbFunction &function, Options options)
    : impl_(std::make_unique<Impl>(function, options)) {
    Impl &d = *impl_;
    d.handler = umockdev_ioctl_base_new();
    d.dispatch->owner = &d;
    g_signal_connect_data(d.handler, "handle-ioctl", G_CALLBACK(Impl::on_ioctl),
                          new std::shared_ptr<Impl::Dispatch>(d.dispatch), Impl::free_dispatch,
                          GConnectFlags(0));
    g_signal_connect_data(d.handler, "client-connected", G_CALLBACK(Impl::on_client_connected),
                          new std::shared_ptr<Impl::Dispatch>(d.dispatch), Impl::free_dispatch,
                          GConnectFlags(0));
    try {
        std::lock_guard<std::mutex> plug_lock(d.plug_mutex);
        d.plug();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(d.dispatch->mutex);
            d.dispatch->owner = nullptr;
        }
        g_object_unref(d.handler);
        throw;
    }
    if (options.latency_us > 0)
        d.timer = std::thread([&d] { d.timer_loop(); });
}

UsbfsDevice::~UsbfsDevice() {
    Impl &d = *impl_;
    d.unplug();
    if (d.timer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.stopping = true;
        }
        d.wake.notify_one();
        d.timer.join();
    }
    {
        std::lock_guard<std::mutex> lock(d.dispatch->mutex);
        d.dispatch->owner = nullptr;
    }
    g_object_unref(d.handler);  // clients still connected keep it (and the dispatch) alive
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto &[node, queue] : d.done)
            for (Urb &urb : queue)
                g_object_unref(urb.data);
        d.done.clear();
        for (auto &[client, node] : d.clients)
            g_object_unref(client);
        d.clients.clear();
        for (auto &node : d.nodes)
            if (node->fifo >= 0)
                close(node->fifo);
    }
    std::lock_guard<std::mutex> bus_lock(d.bus.mutex);
    d.bus.ports[d.options.busnum].erase(d.port);
}

void UsbfsDevice::unplug() { impl_->unplug(); }

void UsbfsDevice::replug() { impl_->replug(); }

bool UsbfsDevice::plugged() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->current != nullptr;
}

int UsbfsDevice::busnum() const { return impl_->options.busnum; }

int UsbfsDevice::devnum() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last_devnum;
}

std::string UsbfsDevice::devnode() const { return devnode_of(busnum(), devnum()); }

std::string UsbfsDevice::syspath() const { return impl_->syspath; }

std::string UsbfsDevice::driver(int interface) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->current == nullptr || interface < 0 || interface >= INTERFACES)
        return "";
    return impl_->current->bindings[size_t(interface)].name();
}

UsbfsCounters UsbfsDevice::counters() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

void UsbfsDevice::reset_counters() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->counters = UsbfsCounters();
}

}  // namespace boardsim
