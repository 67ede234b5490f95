/*
 * Exercises the ports that join parts of the emulated machine to their peers: port types and
 * casts, the setters that store a peer, the links between ports and buses, and the search that
 * gives a host object a free port. Small subclasses override the change hooks to count calls, so a
 * test can tell a real change from a repeated setter call. The typed suites run one test body over
 * a list of case structs, which supply the port, its peer or bus and the expected type. The last
 * test first registers its ports with an emulator, because the search walks them in the order they
 * were added.
 */
#include "machine/ports/Port.h"
#include "foundation/Serial.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/ExtAudioPort.h"
#include "machine/ports/ExtVideoPort.h"
#include "machine/ports/I2cPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/LedsPort.h"
#include "machine/ports/MpegPort.h"
#include "machine/ports/NvramPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/PortAttach.h"
#include "machine/ports/ScsiPort.h"
#include "machine/ports/SerialPort.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Leds.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

namespace {

// A port type defined outside the core, as the renderer defines "CdiVideo".
constexpr PortType kCdiVideoType{"CdiVideo", &kVideoPortType};

// Here the announced type and the C++ class agree: kCdiVideoType has Video as its parent and the
// class derives from CVideoPort. Both the cast test and the attach test need that agreement.
class CCdiVideoLikePort : public CVideoPort {
  public:
    const PortType* GetPortType() const override { return &kCdiVideoType; }
};

// Announces whatever type it is given while its class is a bare CPort, so type chain and C++ class
// can disagree. Casting by type accepts it, but the attach test expects it to be passed over as a
// Video port.
class CPlainPort : public CPort {
  public:
    explicit CPlainPort(const PortType* type) : m_type(type) {}
    const PortType* GetPortType() const override { return m_type; }

  private:
    // Not owned. The tests pass addresses of global type constants, which outlive the port.
    const PortType* m_type;
};

// Rows are compared by index, so reordering kPortTypes fails here even when no type is missing.
TEST(PortType, TableOrderNamesAndParents) {
    const struct {
        const char* name;
        // Null marks a type without a parent; otherwise the parent's name is compared as text.
        const char* parent;
    } expected[kPortTypeCount] = {
        {"Video",         nullptr},
        {"Pointer",       "Input"},
        {"Keyboard",      "Input"},
        {"Nvram",         nullptr},
        {"Disc",          "Input"},
        {"Scsi",          nullptr},
        {"Serial",        "Input"},
        {"Audio",         nullptr},
        {"Leds",          nullptr},
        {"I2c",           nullptr},
        {"ExtAudio",      nullptr},
        {"ExtVideo",      nullptr},
        {"MPEG",          nullptr},
        {"Input",         nullptr},
        {"External data", nullptr},
    };
    for (int i = 0; i < kPortTypeCount; ++i) {
        EXPECT_STREQ(kPortTypes[i]->name, expected[i].name);
        if (expected[i].parent == nullptr) {
            EXPECT_EQ(kPortTypes[i]->parent, nullptr) << expected[i].name;
        } else {
            // An assertion, because the next line reads through the parent pointer.
            ASSERT_NE(kPortTypes[i]->parent, nullptr) << expected[i].name;
            EXPECT_STREQ(kPortTypes[i]->parent->name, expected[i].parent);
        }
    }
}

// A successful cast gives back the same port pointer and a failed one gives null. For example,
// Pointer reaches Input in one step up the chain but never meets Video; the chain is not searched
// downwards, so Video does not become CdiVideo.
TEST(CastPort, FollowsTheParentChain) {
    CPlainPort pointer(&kPointerPortType);
    CCdiVideoLikePort cdiVideo;
    CVideoPort video;
    const struct {
        const char* why;
        CPort* port;
        const PortType* type;
        bool castable;
    } rows[] = {
        {"a type casts to itself",                   &pointer,  &kPointerPortType, true },
        {"a pointer port is an input port",          &pointer,  &kInputPortType,   true },
        {"a pointer port is no video port",          &pointer,  &kVideoPortType,   false},
        {"a derived type casts to its parent",       &cdiVideo, &kVideoPortType,   true },
        {"a parent does not cast to a derived type", &video,    &kCdiVideoType,    false},
        {"a null port gives null",                   nullptr,   &kVideoPortType,   false},
        {"a null type matches nothing",              &video,    nullptr,           false},
    };
    for (const auto& row : rows) {
        // Both outcomes fit one comparison: the null port row is marked not castable and so
        // expects null like the other failures.
        EXPECT_EQ(CastPort(row.port, row.type), row.castable ? row.port : nullptr) << row.why;
    }
}

TEST(Port, StartsWithEmptyTexts) {
    CVideoPort port;
    EXPECT_TRUE(port.GetName().IsEmpty());
    EXPECT_TRUE(port.GetDescription().IsEmpty());
    port.SetName("vsc");
    port.SetDescription("CD-i Video");
    EXPECT_STREQ(port.GetName().GetText(), "vsc");
    EXPECT_STREQ(port.GetDescription().GetText(), "CD-i Video");
}

// The peer ports: each setter stores a different peer and notifies once; the same peer again
// changes nothing.
template <typename Port> struct CountingPort : Port {
    int changes = 0;
    // Replaces the port's own hook instead of extending it. What the tests see after a setter
    // call, such as an external port appearing as another port's output, therefore has to come
    // from the setter itself.
    void ConnectionChanged() override { ++changes; }
};

struct VideoPeer : CVideo {};
struct AudioPeer : CAudio {};
// The overrides are empty because the tests use only the address of the panel and never draw on
// it.
struct LedsPeer : CLeds {
    void Prepare() override {}
    void Show(const uint8_t*) override {}
};

// The fixture is empty; its parameter is a case struct, and the test body creates its own port and
// peers from it.
template <typename Case> class PeerPortTest : public ::testing::Test {};

// Each case: the port with its change operation counted, its peer type, setter and getter.
struct VideoCase {
    using Port = CountingPort<CVideoPort>;
    using Peer = VideoPeer;
    static void Set(Port& port, Peer* peer) { port.SetVideo(peer); }
    // Returning void* lets one test body compare peers of unrelated classes. The comparison is
    // then between raw addresses, so it holds only while the base class lies at the start of the
    // peer object; a peer with several bases could need a cast first.
    static void* Get(const Port& port) { return port.GetVideo(); }
    static constexpr const PortType* kType = &kVideoPortType;
};
struct AudioCase {
    using Port = CountingPort<CAudioPort>;
    using Peer = AudioPeer;
    static void Set(Port& port, Peer* peer) { port.SetAudio(peer); }
    static void* Get(const Port& port) { return port.GetAudio(); }
    static constexpr const PortType* kType = &kAudioPortType;
};
struct LedsCase {
    using Port = CountingPort<CLedsPort>;
    using Peer = LedsPeer;
    static void Set(Port& port, Peer* peer) { port.SetLeds(peer); }
    static void* Get(const Port& port) { return port.GetLeds(); }
    static constexpr const PortType* kType = &kLedsPortType;
};
struct MpegCase {
    using Port = CountingPort<CMpegPort>;
    // The peer serves only as an address. The cast below gives it the type CMpeg*, so this case
    // depends on SetMpeg storing and comparing the pointer without reading through it.
    struct Peer {};
    static void Set(Port& port, Peer* peer) { port.SetMpeg(reinterpret_cast<CMpeg*>(peer)); }
    static void* Get(const Port& port) { return port.GetMpeg(); }
    static constexpr const PortType* kType = &kMpegPortType;
};
struct PointerCase {
    // This port reports a new peer through SourceConnected, not ConnectionChanged, so CountingPort
    // does not fit and the case brings its own counter.
    struct Port : CPointerPort {
        int changes = 0;
        void SourceConnected() override { ++changes; }
    };
    using Peer = CPointer;
    static void Set(Port& port, Peer* peer) { port.SetPointer(peer); }
    static void* Get(const Port& port) { return port.GetPointer(); }
    static constexpr const PortType* kType = &kPointerPortType;
};
struct KeyboardCase {
    struct Port : CKeyboardPort {
        int changes = 0;
        void SourceConnected() override { ++changes; }
    };
    using Peer = CKeyboard;
    static void Set(Port& port, Peer* peer) { port.SetKeyboard(peer); }
    static void* Get(const Port& port) { return port.GetKeyboard(); }
    static constexpr const PortType* kType = &kKeyboardPortType;
};
struct DiscCase {
    // The disc port has a hook of its own too, DiscChanged, which must be the one counted.
    struct Port : CDiscPort {
        int changes = 0;
        void DiscChanged() override { ++changes; }
    };
    using Peer = CDisc;
    static void Set(Port& port, Peer* peer) { port.SetDisc(peer); }
    static void* Get(const Port& port) { return port.GetDisc(); }
    static constexpr const PortType* kType = &kDiscPortType;
};
struct SerialCase {
    struct Port : CSerialPort {
        int changes = 0;
        void HostStreamChanged() override { ++changes; }
        // Arriving input is not a change of peer, so it leaves the counter alone.
        void NotifyInput() override {}
    };
    using Peer = CSerial;
    static void Set(Port& port, Peer* peer) { port.SetSerial(peer); }
    static void* Get(const Port& port) { return port.GetSerial(); }
    static constexpr const PortType* kType = &kSerialPortType;
};
// The external ports' peer is the port they attach to.
struct ExtVideoCase {
    using Port = CountingPort<CExtVideoPort>;
    using Peer = CVideoPort;
    static void Set(Port& port, Peer* peer) { port.SetVideoPort(peer); }
    static void* Get(const Port& port) { return port.GetVideoPort(); }
    static constexpr const PortType* kType = &kExtVideoPortType;
};
struct ExtAudioCase {
    using Port = CountingPort<CExtAudioPort>;
    using Peer = CAudioPort;
    static void Set(Port& port, Peer* peer) { port.SetAudioPort(peer); }
    static void* Get(const Port& port) { return port.GetAudioPort(); }
    static constexpr const PortType* kType = &kExtAudioPortType;
};

using PeerCases = ::testing::Types<VideoCase, AudioCase, LedsCase, MpegCase, PointerCase,
                                   KeyboardCase, DiscCase, SerialCase, ExtVideoCase, ExtAudioCase>;
TYPED_TEST_SUITE(PeerPortTest, PeerCases);

// The counter runs 0, 1, 2, 3: null over null, first peer set twice, second peer, then null. The
// port is declared before the peers and so is destroyed after them; the closing detach makes sure
// it holds no pointer to a peer that is already gone.
TYPED_TEST(PeerPortTest, NotifiesOnlyWhenThePeerChanges) {
    using Case = TypeParam;
    typename Case::Port port;
    typename Case::Peer first;
    typename Case::Peer second;
    EXPECT_EQ(port.GetPortType(), Case::kType);
    EXPECT_EQ(Case::Get(port), nullptr);

    Case::Set(port, nullptr);
    EXPECT_EQ(port.changes, 0) << "null over null is no change";
    Case::Set(port, &first);
    Case::Set(port, &first);
    EXPECT_EQ(port.changes, 1) << "the same peer twice notifies once";
    EXPECT_EQ(Case::Get(port), &first);
    // Replacing one peer directly by another is a single change, not a detach followed by an
    // attach.
    Case::Set(port, &second);
    EXPECT_EQ(port.changes, 2);
    Case::Set(port, nullptr);
    EXPECT_EQ(port.changes, 3) << "detaching is a change";
    EXPECT_EQ(Case::Get(port), nullptr);
}

TEST(NvramPort, BaseLoadsAndSavesNothing) {
    CNvramPort port;
    EXPECT_EQ(port.GetPortType(), &kNvramPortType);
    // Both calls are made before a file name is set.
    EXPECT_FALSE(port.LoadNvram());
    EXPECT_FALSE(port.SaveNvram());
    port.SetFileName("cdi.nvr");
    CStr copy = port.GetFileName();
    port.SetFileName("other.nvr");
    EXPECT_STREQ(copy.GetText(), "cdi.nvr") << "the file name is handed out as a copy";
    // Giving the port a file name neither turns saving on nor marks the contents as modified.
    EXPECT_FALSE(port.GetSave());
    EXPECT_FALSE(port.IsModified());
}

// External ports: the external port becomes the attached port's output.
TEST(ExtPort, ExternalVideoBecomesTheVideoPortsOutput) {
    CountingPort<CVideoPort> first;
    CountingPort<CVideoPort> second;
    CountingPort<CExtVideoPort> ext;
    EXPECT_EQ(ext.GetPortType(), &kExtVideoPortType);
    EXPECT_EQ(ext.GetAttachType(), &kVideoPortType);
    EXPECT_EQ(ext.GetWidth(), -1) << "the sink part starts as a fresh sink";

    // One call works on both sides: the external port stores the video port, and the video port
    // receives the external port through its own setter, so each counter reaches 1. The repeated
    // call moves neither.
    ext.SetVideoPort(&first);
    ext.SetVideoPort(&first);
    EXPECT_EQ(ext.changes, 1);
    // The external port is a port and a CVideo at once, so the cast picks the CVideo part, whose
    // address may differ from that of the whole object.
    EXPECT_EQ(first.GetVideo(), static_cast<CVideo*>(&ext));
    EXPECT_EQ(first.changes, 1);

    // Only the external port's own link moves. Afterwards both video ports name it as their
    // output, so code that moves an external port must clear the old port itself if that matters.
    ext.SetVideoPort(&second);
    EXPECT_EQ(second.GetVideo(), static_cast<CVideo*>(&ext));
    EXPECT_EQ(first.GetVideo(), static_cast<CVideo*>(&ext)) << "the old port is not told";
    EXPECT_EQ(ext.GetVideoPort(), &second);
    EXPECT_EQ(ext.changes, 2);
}

TEST(ExtPort, ExternalAudioBecomesTheAudioPortsOutput) {
    CountingPort<CAudioPort> port;
    CountingPort<CExtAudioPort> ext;
    EXPECT_EQ(ext.GetPortType(), &kExtAudioPortType);
    EXPECT_EQ(ext.GetAttachType(), &kAudioPortType);
    // The table gives ExtAudio no parent, so the walk up the chain ends at once.
    EXPECT_TRUE(CastPort(&ext, &kExternalDataPortType) == nullptr)
        << "ExtAudio does not derive from External data";
    ext.SetAudioPort(&port);
    ext.SetAudioPort(&port);
    EXPECT_EQ(ext.changes, 1);
    EXPECT_EQ(port.GetAudio(), static_cast<CAudio*>(&ext));
    ext.SetAudioPort(nullptr);
    EXPECT_EQ(ext.changes, 2);
    EXPECT_EQ(ext.GetAudioPort(), nullptr);
}

// A bus with the attach rules of the bus models: first free of eight slots, no second slot for an
// attached port, and the port's link set or cleared through its setter.
template <typename Port, typename Base> class FakeBus : public Base {
  public:
    // The first pass looks for the port in every slot before the second fills a free one; a single
    // pass could take an earlier gap while the port already sits further on. With all eight slots
    // held by other ports it returns false and leaves the port's link alone.
    bool Attach(Port* port) override {
        bool attached = false;
        for (Port*& slot : slots) {
            attached = attached || slot == port;
        }
        for (Port*& slot : slots) {
            if (!attached && slot == nullptr) {
                slot = port;
                attached = true;
            }
        }
        // Bus and port call each other, and this check ends the exchange. The slot is filled
        // first, so if SetBus calls back into Attach, the port is found there, takes no second
        // slot, and the link already points here.
        if (attached && port->GetBus() != this) {
            port->SetBus(this);
        }
        return attached;
    }
    bool Detach(Port* port) override {
        for (Port*& slot : slots) {
            if (slot == port) {
                // Cleared before the port is told, so that a nested Detach finds nothing and
                // returns false.
                slot = nullptr;
                // A port that is already linked to another bus keeps that link; only its slot here
                // is given up.
                if (port->GetBus() == this) {
                    port->SetBus(nullptr);
                }
                return true;
            }
        }
        return false;
    }
    // Counts slots, not mere presence, so a port attached twice would show up as 2.
    int Count(const Port* port) const {
        int n = 0;
        for (Port* slot : slots) {
            n += slot == port;
        }
        return n;
    }

    // Null marks a free slot. The bus does not own the ports.
    Port* slots[8] = {};
};

template <typename Port> struct BusPort : Port {
    int changes = 0;
    void ConnectionChanged() override { ++changes; }
};

template <typename Case> class BusPortTest : public ::testing::Test {};
struct I2cCase {
    using Port = CI2cPort;
    using Bus = FakeBus<CI2cPort, CI2cBusBase>;
    static constexpr const PortType* kType = &kI2cPortType;
};
struct ScsiCase {
    using Port = CScsiPort;
    using Bus = FakeBus<CScsiPort, CScsiBusBase>;
    static constexpr const PortType* kType = &kScsiPortType;
};
using BusCases = ::testing::Types<I2cCase, ScsiCase>;
TYPED_TEST_SUITE(BusPortTest, BusCases);

TYPED_TEST(BusPortTest, SetBusMovesThePortBetweenBuses) {
    // The buses are declared before the port, so the port is destroyed first, while both still
    // exist.
    typename TypeParam::Bus busA;
    typename TypeParam::Bus busB;
    BusPort<typename TypeParam::Port> port;
    EXPECT_EQ(port.GetPortType(), TypeParam::kType);

    port.SetBus(&busA);
    port.SetBus(&busA);
    EXPECT_EQ(port.changes, 1);
    EXPECT_EQ(busA.Count(&port), 1);

    // Leaving busA and joining busB together count as one change, from 1 to 2.
    port.SetBus(&busB);
    EXPECT_EQ(port.changes, 2);
    EXPECT_EQ(busA.Count(&port), 0) << "moved off the old bus";
    EXPECT_EQ(busB.Count(&port), 1);
    EXPECT_EQ(port.GetBus(), &busB);

    port.SetBus(nullptr);
    EXPECT_EQ(busB.Count(&port), 0);
    EXPECT_EQ(port.changes, 3);
}

// Starts the link from the bus side, where the previous test starts from the port. Either way the
// result is one slot, a link in both directions and one notification.
TYPED_TEST(BusPortTest, BusAttachTakesOneSlotAndLinksThePort) {
    typename TypeParam::Bus bus;
    BusPort<typename TypeParam::Port> port;
    EXPECT_TRUE(bus.Attach(&port));
    EXPECT_EQ(port.GetBus(), &bus);
    EXPECT_EQ(bus.Count(&port), 1);
    EXPECT_EQ(port.changes, 1);
    EXPECT_TRUE(bus.Detach(&port));
    EXPECT_EQ(port.GetBus(), nullptr);
    EXPECT_EQ(port.changes, 2);
}

TYPED_TEST(BusPortTest, DestructorDetachesFromTheBus) {
    typename TypeParam::Bus bus;
    {
        // The inner block ends the port's life while the bus is still there to be inspected.
        BusPort<typename TypeParam::Port> port;
        port.SetBus(&bus);
        // Without this check the loop below would also pass if the port had never been attached.
        ASSERT_EQ(bus.Count(&port), 1);
    }
    for (auto* slot : bus.slots) {
        EXPECT_EQ(slot, nullptr) << "no dangling port left on the bus";
    }
}

TEST(ScsiPort, IdStartsAtNone) {
    CScsiPort port;
    EXPECT_EQ(port.GetId(), -1);
    // The id can be set while the port is on no bus.
    port.SetId(3);
    EXPECT_EQ(port.GetId(), 3);
}

// Host objects attach to the first free port of their kind in data-port table order.
TEST(AttachToFreePort, TakesTheFirstPortOfTheKindWithoutAPeer) {
    CM68kEmulator emulator;
    VideoPeer taken;
    CVideoPort busyVideo;
    busyVideo.SetVideo(&taken);
    CPlainPort fakeVideo(&kVideoPortType); // announces "Video" but is no video port
    CCdiVideoLikePort cdiVideo;
    CVideoPort video;
    CAudioPort audio;
    CPointerPort pointer;
    CKeyboardPort keyboard;
    CLedsPort leds;
    CExtVideoPort extVideo; // a sink itself, of type "ExtVideo": no video port
    // Two ports of one local class, so that only the stream set beforehand on busySerial tells
    // them apart.
    struct Uart : CSerialPort {
        void NotifyInput() override {}
    } busySerial, serial;
    CSerial console;
    busySerial.SetSerial(&console);
    // The order of this list decides the results below. The search for a video port passes
    // busyVideo, fakeVideo and extVideo, stops at cdiVideo in fourth place, and next time goes on
    // to video in sixth.
    for (CPort* port :
         std::initializer_list<CPort*>{&busyVideo, &fakeVideo, &extVideo, &cdiVideo, &audio, &video,
                                       &pointer, &keyboard, &leds, &busySerial, &serial}) {
        ASSERT_TRUE(emulator.AddDataPort(port));
    }

    VideoPeer window;
    VideoPeer writer;
    VideoPeer third;
    EXPECT_EQ(AttachToFreePort<CVideoPort>(emulator, &window), &cdiVideo)
        << "a taken port and a port of another class are passed over; a derived type counts";
    EXPECT_EQ(cdiVideo.GetVideo(), &window);
    EXPECT_EQ(AttachToFreePort<CVideoPort>(emulator, &writer), &video) << "the next free one";
    EXPECT_EQ(video.GetVideo(), &writer);
    EXPECT_EQ(AttachToFreePort<CVideoPort>(emulator, &third), nullptr) << "none left";
    EXPECT_EQ(busyVideo.GetVideo(), &taken) << "a taken port keeps its peer";

    AudioPeer sound;
    // The audio port is still free at this point, so the missing peer is the only reason for the
    // null result.
    EXPECT_EQ(AttachToFreePort<CAudioPort>(emulator, nullptr), nullptr) << "no peer, no attach";
    EXPECT_EQ(audio.GetAudio(), nullptr);
    EXPECT_EQ(AttachToFreePort<CAudioPort>(emulator, &sound), &audio);

    CPointer mouse;
    EXPECT_EQ(AttachToFreePort<CPointerPort>(emulator, &mouse), &pointer);
    EXPECT_TRUE(pointer.IsEnabled()) << "an attached source enables its channel";
    CKeyboard keys;
    EXPECT_EQ(AttachToFreePort<CKeyboardPort>(emulator, &keys), &keyboard);
    LedsPeer panel;
    EXPECT_EQ(AttachToFreePort<CLedsPort>(emulator, &panel), &leds);
    CSerial terminal;
    EXPECT_EQ(AttachToFreePort<CSerialPort>(emulator, &terminal), &serial)
        << "a host stream goes to the first serial port without one";
    // The link runs both ways: the port stores the stream, and the stream stores the port as its
    // listener.
    EXPECT_EQ(terminal.GetListener(), &serial) << "and the port listens to it";
    EXPECT_EQ(busySerial.GetSerial(), &console);
    // No MPEG port was added, so the search has nothing to hand the pointer to. It only has to be
    // non-null, because a null peer would give the same result for a different reason.
    EXPECT_EQ(AttachToFreePort<CMpegPort>(emulator, reinterpret_cast<CMpeg*>(&panel)), nullptr)
        << "no port of the kind";
}

} // namespace
