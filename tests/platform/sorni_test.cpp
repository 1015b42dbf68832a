/*
 * Drives a simulated engine through the sorni interface and checks which calls come back to
 * clients, in what order and on which thread. Tests open sessions, send requests and subscribe,
 * then use engine() to answer, fail or inject. The engine queues the resulting calls and its
 * delivery thread runs them. Recording clients turn the calls into short text entries in one
 * shared log, which is compared with the expected list. Because delivery is asynchronous, a test
 * waits until the engine is idle before reading the log. The engine is a single shared instance,
 * so the fixture resets it before a test starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "gate.h"
#include "kel/testing.h"
#include "sorni/engine.h"
#include "sorni/sorni.h"

namespace {

namespace sorni = zyn::iface::sorni;
namespace sim = zyn::iface::sorni::sim;
using sim::Bytes;
using sim::Engine;
using sim::RequestState;
using sim::StartupRequestKind;
using sim::words;

Engine& engine() {
    return Engine::instance();
}

// Gives two uppercase digits per byte with single spaces between: {0x0A, 0xFF} becomes "0A FF",
// and no bytes give an empty text. Expected log entries are written in this format, so a change
// here changes what nearly all of them must say.
std::string hex(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        // Just large enough for the longest piece: a space, two digits and the terminating zero.
        char part[4];
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

// The bytes a message carries, read back through its interface.
Bytes bytesOf(const sorni::IMessage& message) {
    // Filled in by getData. It counts bytes, while the payload is made of 32-bit elements, so the
    // two lengths differ.
    std::uint32_t size = 0;
    const sorni::Payload& data = message.getData(size);
    Bytes bytes;
    // The size ends the loop within a partly used last element, and the second condition stops it
    // if the size claims more than the payload holds.
    for (std::uint32_t i = 0; i < size && i / 4 < data.size(); ++i) {
        // Byte i sits in element i / 4, lowest byte first, so 0x04030201 is read as 1, 2, 3, 4.
        // payloadOf packs in the same order and the two must stay matched.
        bytes.push_back(static_cast<std::uint8_t>(data[i / 4] >> (8 * (i % 4))));
    }
    return bytes;
}

sorni::Payload payloadOf(const Bytes& bytes) {
    // Rounds up to whole elements and zero-fills them, since the loop below ORs bytes in. Five
    // bytes need (5 + 3) / 4 = 2 elements, the second ending up as just its low byte; no bytes
    // give an empty payload.
    sorni::Payload payload((bytes.size() + 3) / 4, 0u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        payload[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    }
    return payload;
}

// Goes through the type's stream operator, so the enum names seen in log entries are the ones that
// operator prints.
template <typename T>
std::string str(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// What the recording clients saw, in arrival order, and which calls arrived off the delivery
// thread (there must be none).
class Log {
public:
    void add(const std::string& entry) {
        // Asked on the calling thread and before locking, so the engine is not called while mMutex
        // is held.
        const bool onDeliveryThread = engine().isDeliveryThread();
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
        if (!onDeliveryThread) {
            mOffThread.push_back(entry);
        }
    }
    // Returns a copy, so the caller can compare it without the lock while further calls are being
    // recorded.
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    std::vector<std::string> offThread() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOffThread;
    }
    // Leaves mOffThread alone, so the check in TearDown still covers calls made before a clear.
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
    std::vector<std::string> mOffThread;
};

using zyn::test_support::Gate;

// Records the outcome of one request in the log and keeps the reply messages themselves, for tests
// that look at the id or the raw payload.
class Result : public sorni::IMessageResult {
public:
    Result(std::string name, std::shared_ptr<Log> log)
        : mName(std::move(name)), mLog(std::move(log)) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        {
            // Stored before it is logged, so whoever sees the log entry also finds the message
            // through lastReply(). The inner scope releases this lock before the log takes its
            // own.
            std::lock_guard<std::mutex> lock(mMutex);
            mReplies.push_back(reply);
        }
        mLog->add(mName + ".reply(" + hex(bytesOf(*reply)) + ")");
    }
    void messageFailed() override { mLog->add(mName + ".failed"); }
    // Null until a reply has arrived, and a failure does not change it. Tests wait for the engine
    // to be idle before asking.
    std::shared_ptr<sorni::IMessage> lastReply() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReplies.empty() ? nullptr : mReplies.back();
    }

private:
    const std::string mName;
    const std::shared_ptr<Log> mLog;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<sorni::IMessage>> mReplies;
};

// Logs session notifications. With a gate it also blocks the delivery thread inside connected(),
// which lets a test decide what gets queued behind that call.
class SessionClient : public sorni::ISessionClient {
public:
    SessionClient(std::string name, std::shared_ptr<Log> log, std::shared_ptr<Gate> gate = nullptr)
        : mName(std::move(name)), mLog(std::move(log)), mGate(std::move(gate)) {}
    void connecting(sorni::ConnectionStatus status) override {
        mLog->add(mName + ".connecting(" + str(status) + ")");
    }
    void connected(sorni::ConnectionMode mode) override {
        mLog->add(mName + ".connected(" + str(mode) + ")");
        // Passed after logging, so the entry is already in the log while the delivery thread is
        // held here. A test that holds delivery therefore sees this entry ahead of whatever it
        // queues later.
        if (mGate) {
            mGate->pass();
        }
    }
    void disconnected() override { mLog->add(mName + ".disconnected"); }

private:
    const std::string mName;
    const std::shared_ptr<Log> mLog;
    const std::shared_ptr<Gate> mGate;
};

class EventClient : public sorni::IEventClient {
public:
    EventClient(std::string name, std::shared_ptr<Log> log)
        : mName(std::move(name)), mLog(std::move(log)) {}
    void eventOccurred(std::shared_ptr<sorni::IMessage> event) override {
        // The id is printed in decimal and equals the sub-unit the event was injected for: one for
        // 0x10 with bytes 1, 2, 3 reads "a.event(16: 01 02 03)".
        mLog->add(mName + ".event(" + std::to_string(event->getId()) + ": " + hex(bytesOf(*event)) +
                  ")");
    }

private:
    const std::string mName;
    const std::shared_ptr<Log> mLog;
};

// Logs start-up notifications. Flags and counts share one helper that takes a number, so true is
// logged as 1 and false as 0.
class StartupClient : public sorni::IEngineStartupEventClient {
public:
    StartupClient(std::string name, std::shared_ptr<Log> log)
        : mName(std::move(name)), mLog(std::move(log)) {}
    void versionsAvailable(bool v) override { add("versionsAvailable", v); }
    void engineReportsAvailable(std::uint32_t v) override { add("engineReportsAvailable", v); }
    void engineLoggingAvailable(std::uint32_t v) override { add("engineLoggingAvailable", v); }
    void engineReportsGenerated(bool v) override { add("engineReportsGenerated", v); }
    void engineLoggingGenerated(std::uint32_t v) override { add("engineLoggingGenerated", v); }
    void errorOccurred(sorni::ErrorOrigin origin, const std::string& text) override {
        mLog->add(mName + ".errorOccurred(" + str(origin) + ", " + text + ")");
    }
    void eventReceived() override { mLog->add(mName + ".eventReceived"); }
    void serviceModeActive(bool v) override { add("serviceModeActive", v); }

private:
    void add(const char* what, std::uint32_t value) {
        mLog->add(mName + "." + what + "(" + std::to_string(value) + ")");
    }
    const std::string mName;
    const std::shared_ptr<Log> mLog;
};

using Entries = std::vector<std::string>;

// A setting inquiry or update as the module builds it.
Bytes settingRequest(const sim::Address& address, std::uint16_t kind, std::uint16_t size) {
    // The address always takes six slots, unused ones zero, which makes the fixed part ten words
    // or 20 bytes. inquiry({0x10, 0x20}) gives FFFD, 4, 10, 20, 0, 0, 0, 0, FFFF, 4 as hex words.
    // The second word counts address bytes, not elements, and is what tells {0x10, 0x20} from
    // {0x10, 0x20, 0}.
    std::uint16_t a[6] = {};
    for (std::size_t i = 0; i < address.size() && i < 6; ++i) {
        a[i] = address[i];
    }
    return words({0xFFFD, static_cast<std::uint16_t>(2 * address.size()), a[0], a[1], a[2], a[3],
                  a[4], a[5], kind, size});
}

// The size goes into the last word. The store's reply has the length of the stored value instead:
// a 3-byte setting asked for with the default 4 comes back with size 3.
Bytes inquiry(const sim::Address& address, std::uint16_t size = 4) {
    return settingRequest(address, 0xFFFF, size);
}

Bytes update(const sim::Address& address, const Bytes& value) {
    // The size word covers the value alone. Four zero bytes separate the fixed part from the
    // value, so the value starts at byte 24 and a 3-byte value makes a message of 27 bytes.
    Bytes bytes = settingRequest(address, 0xFFFE, static_cast<std::uint16_t>(value.size()));
    bytes.insert(bytes.end(), 4, 0);
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

// Gives each test a freshly reset engine, one connection and an empty log, plus helpers to send,
// to hold the delivery thread and to wait for the log to settle.
class SorniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before Connect(): a reset sets the connect count back to zero, so the
        // fixture's own connection is counted as the first.
        engine().reset();
        mConnection = sorni::ISorn::Connect();
    }

    void TearDown() override {
        // Opened first because a test that stopped early may have left the delivery thread waiting
        // in the gate, and the wait below could then not succeed.
        mGate->open();
        EXPECT_TRUE(engine().waitUntilIdle());
        EXPECT_EQ(mLog->offThread(), Entries{}) << "calls that arrived off the delivery thread";
        // A listener may refer to locals of the test body, which are gone by now, so it is removed
        // before anything else is sent.
        engine().setRequestListener({});
    }

    // Uses one name both for the session in the engine and as the prefix of its log entries. Tests
    // that need the two to differ, or need to keep the client, open the session themselves.
    std::shared_ptr<sorni::ISession> open(const std::string& name) {
        return mConnection->openSession(std::make_shared<SessionClient>(name, mLog), name);
    }

    std::shared_ptr<Result> result(const std::string& name) {
        return std::make_shared<Result>(name, mLog);
    }

    // Sends `bytes` and returns the request's seq.
    std::uint64_t send(sorni::ISession& session, std::uint16_t messageClass,
                       std::uint16_t messageId, const Bytes& bytes,
                       std::shared_ptr<sorni::IMessageResult> result) {
        session.sendMessage(messageClass, messageId, static_cast<std::uint32_t>(bytes.size()),
                            payloadOf(bytes), std::move(result));
        // Takes the last recorded request as the one just sent, which holds while no other thread
        // is sending; the concurrent test calls sendMessage directly. It also relies on answered
        // requests and those sent on a closed session staying in the list.
        return engine().requests().back().seq;
    }

    // Returns a snapshot, so call it again to see a later state. An unknown seq marks the test as
    // failed and gives back a default request, letting the test run on.
    sim::Request request(std::uint64_t seq) {
        for (const sim::Request& r : engine().requests()) {
            if (r.seq == seq) {
                return r;
            }
        }
        ADD_FAILURE() << "no request " << seq;
        return {};
    }

    // Keeps the delivery thread busy in the "holder" session's client until releaseDelivery(),
    // so that what is queued meanwhile is still queued.
    void holdDelivery() {
        mHolder = mConnection->openSession(std::make_shared<SessionClient>("holder", mLog, mGate),
                                           "holder");
        // Addressed to "holder" by name, so the other open sessions get no notification from this.
        engine().fireConnected(sorni::ConnectionMode::Normal, "holder");
        // Once this returns, the delivery thread is inside the holder's client and
        // "holder.connected(Normal)" is logged. Without the wait, something queued next could race
        // with the start of the hold.
        ASSERT_TRUE(mGate->waitEntered());
    }

    void releaseDelivery() {
        mGate->open();
        ASSERT_TRUE(engine().waitUntilIdle());
    }

    // Gives the whole log since the start of the test or the last clear, not just what is new, so
    // later expectations in a test repeat the earlier entries.
    Entries settled() {
        EXPECT_TRUE(engine().waitUntilIdle());
        return mLog->entries();
    }

    // Shared with the clients, so one that the engine still holds after the test keeps its log
    // alive.
    std::shared_ptr<Log> mLog = std::make_shared<Log>();
    std::shared_ptr<Gate> mGate = std::make_shared<Gate>();
    std::shared_ptr<sorni::ISorn> mConnection;
    std::shared_ptr<sorni::ISession> mHolder;
};

TEST_F(SorniTest, OutcomesArriveOnTheDeliveryThreadInQueuedOrder) {
    engine().setAutoAnswer(false);
    auto session = open("A");
    const auto r1 = send(*session, 0x10, 1, words({1}), result("r1"));
    const auto r2 = send(*session, 0x10, 2, words({2}), result("r2"));
    const auto r3 = send(*session, 0x10, 3, words({3}), result("r3"));
    EXPECT_EQ(settled(), Entries{}) << "requests wait for their answers";

    // Decided in the order r3, notification, r1, r2, deliberately unlike the order of sending. The
    // log has to follow the order of these calls, with session notifications and request outcomes
    // in the same queue.
    ASSERT_TRUE(engine().answer(r3, words({0x33})));
    engine().fireConnected(sorni::ConnectionMode::Service);
    ASSERT_TRUE(engine().fail(r1));
    ASSERT_TRUE(engine().answer(r2, words({0x22, 0x2222})));
    EXPECT_EQ(settled(), (Entries{"r3.reply(33 00)", "A.connected(Service)", "r1.failed",
                                  "r2.reply(22 00 22 22)"}));
    // Shows that the test's own thread is told apart from the delivery thread; otherwise the
    // off-thread check in Log could not catch anything.
    EXPECT_FALSE(engine().isDeliveryThread());
}

TEST_F(SorniTest, AutoAnswerIsNotDeliveredInsideSendMessage) {
    engine().setSetting({7}, words({0xBEEF}));
    auto session = open("A");
    const std::thread::id sender = std::this_thread::get_id();
    std::thread::id arrivedOn;
    // Notes the calling thread instead of logging. The id is read after waitUntilIdle, when the
    // call has finished.
    struct Probe : sorni::IMessageResult {
        std::thread::id* arrivedOn;
        void replyReceived(std::shared_ptr<sorni::IMessage>) override {
            *arrivedOn = std::this_thread::get_id();
        }
        void messageFailed() override { *arrivedOn = std::this_thread::get_id(); }
    };
    auto probe = std::make_shared<Probe>();
    probe->arrivedOn = &arrivedOn;
    send(*session, 0x100, 0x2F0, inquiry({7}, 2), probe);
    ASSERT_TRUE(engine().waitUntilIdle());
    // A default id means that no call arrived. Without this check a lost reply would pass the next
    // one, as a default id also differs from the sender's.
    EXPECT_NE(arrivedOn, std::thread::id());
    EXPECT_NE(arrivedOn, sender);
}

TEST_F(SorniTest, RecordsRequestsAsSentAndTellsTheListenerOnTheSendingThread) {
    engine().setAutoAnswer(false);
    auto session = open("A");
    std::mutex mutex;
    std::vector<std::pair<sim::Request, std::thread::id>> heard;
    // Called once on this thread and once on the other, hence the lock around the shared list.
    engine().setRequestListener([&](const sim::Request& r) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.emplace_back(r, std::this_thread::get_id());
    });

    // Only the first `size` bytes count, little-endian from each element.
    session->sendMessage(0x123, 0x456, 6, {0x04030201, 0x08070605}, result("plain"));
    std::thread other(
        [&] { session->sendConfidentialMessage(0x124, 0x457, 0, {}, result("secret")); });
    // Read before join(), because a joined thread object no longer reports the id it had.
    const std::thread::id otherId = other.get_id();
    other.join();

    const auto requests = engine().requests();
    ASSERT_EQ(requests.size(), 2u);
    const sim::Request& plain = requests[0];
    EXPECT_EQ(plain.session, "A");
    EXPECT_EQ(plain.messageClass, 0x123);
    EXPECT_EQ(plain.messageId, 0x456);
    EXPECT_EQ(plain.size, 6u);
    // Size 6 takes all of 0x04030201 and the low half of 0x08070605; the bytes 07 and 08 are not
    // recorded.
    EXPECT_EQ(plain.bytes, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(plain.confidential);
    EXPECT_EQ(plain.state, RequestState::Pending);
    EXPECT_FALSE(plain.autoAnswered);
    EXPECT_EQ(plain.thread, std::this_thread::get_id());
    const sim::Request& secret = requests[1];
    EXPECT_GT(secret.seq, plain.seq);
    EXPECT_TRUE(secret.confidential);
    EXPECT_EQ(secret.bytes, Bytes{});
    EXPECT_EQ(secret.thread, otherId);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first.seq, plain.seq);
    EXPECT_EQ(heard[0].first.bytes, plain.bytes);
    EXPECT_EQ(heard[0].second, std::this_thread::get_id());
    EXPECT_EQ(heard[1].first.seq, secret.seq);
    EXPECT_EQ(heard[1].second, otherId);
}

TEST_F(SorniTest, ConfidentialBytesAreKeptButNeverTraced) {
    // The trace level outlives this test, so it is saved and put back. It is raised to have
    // message bytes traced at all.
    const int level = kel::testing::traceLevel();
    kel::testing::setTraceLevel(3);
    kel::testing::Capture capture;
    auto session = open("A");
    send(*session, 0x10, 1, Bytes{0xAB, 0xCD}, result("plain"));
    session->sendConfidentialMessage(0x10, 2, 4, payloadOf({0x12, 0x34, 0x56, 0x78}),
                                     result("secret"));
    kel::testing::setTraceLevel(level);

    EXPECT_EQ(engine().requests().back().bytes, (Bytes{0x12, 0x34, 0x56, 0x78}));
    // Proves that tracing was on and captured. Without a hit for the plain message, finding no
    // confidential bytes would mean nothing.
    EXPECT_EQ(capture.tracesContaining("AB CD").size(), 1u) << "plain bytes are traced";
    EXPECT_EQ(capture.tracesContaining("confidential").size(), 1u);
    for (const auto& t : capture.traces()) {
        // The two halves are searched separately, so a trace showing just part of the confidential
        // bytes is caught too.
        EXPECT_EQ(t.text.find("12 34"), std::string::npos) << t.text;
        EXPECT_EQ(t.text.find("56 78"), std::string::npos) << t.text;
    }
}

TEST_F(SorniTest, ReplyCarriesTheRequestIdAndPackedBytes) {
    engine().setAutoAnswer(false);
    auto session = open("A");
    auto r = result("r");
    const auto seq = send(*session, 0x20, 0x77, words({0}), r);
    ASSERT_TRUE(engine().answer(seq, Bytes{1, 2, 3, 4, 5}));
    ASSERT_TRUE(engine().waitUntilIdle());
    const auto reply = r->lastReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->getId(), 0x77u);
    std::uint32_t size = 0;
    // Five bytes fill one element and the low byte of a second. The size of 5 is what tells the
    // receiver that the other three bytes there are padding.
    EXPECT_EQ(reply->getData(size), (sorni::Payload{0x04030201, 0x00000005}));
    EXPECT_EQ(size, 5u);
}

TEST_F(SorniTest, AutoAnswersInquiriesFromTheStore) {
    engine().setSetting({0x10}, words({0x1234}));
    engine().setSetting({0x10, 0x20}, Bytes{9, 8, 7});
    // A setting with an empty value is still known: its inquiry gets the marker 0xFFFF and size 0,
    // while an unknown address gets the single word 0xFFF0.
    engine().setSetting({1, 2, 3, 4}, Bytes{});
    auto session = open("A");
    // A successful reply is 0xFFFF, the value's size in bytes, then the value: the three bytes 9,
    // 8, 7 come back as FF FF 03 00 09 08 07. Both 0x2F0 and 0x2F1 act as inquiries. The last case
    // differs from the second stored address only in its address size, 6 instead of 4, since
    // unused slots are zero as well.
    const struct {
        std::uint16_t id;
        sim::Address address;
        Bytes reply;
    } cases[] = {
        {0x2F0, {0x10}, words({0xFFFF, 2, 0x1234})},
        {0x2F1, {0x10, 0x20}, Bytes{0xFF, 0xFF, 3, 0, 9, 8, 7}},
        {0x2F0, {1, 2, 3, 4}, words({0xFFFF, 0})},
        {0x2F0, {0x20}, words({0xFFF0})},           // unknown
        {0x2F1, {0x10, 0x20, 0}, words({0xFFF0})},  // another address than {0x10, 0x20}
    };
    for (const auto& c : cases) {
        auto r = result("r");
        const auto seq = send(*session, 0x100, c.id, inquiry(c.address), r);
        ASSERT_TRUE(engine().waitUntilIdle());
        const auto sent = request(seq);
        EXPECT_EQ(sent.state, RequestState::Answered) << hex(sent.bytes);
        EXPECT_TRUE(sent.autoAnswered);
        ASSERT_NE(r->lastReply(), nullptr);
        EXPECT_EQ(r->lastReply()->getId(), c.id);
        EXPECT_EQ(bytesOf(*r->lastReply()), c.reply) << hex(sent.bytes);
    }
}

TEST_F(SorniTest, AutoAnsweredUpdateWritesTheStore) {
    auto session = open("A");
    auto r = result("update");
    // The address is not in the store yet, so the update creates it. The acknowledgement has the
    // form of an inquiry reply with size 0. The inquiry two lines on is sent without waiting and
    // already sees the new value.
    const auto seq = send(*session, 0x100, 0x3F0, update({5, 6}, Bytes{0xA, 0xB, 0xC}), r);
    send(*session, 0x100, 0x3F1, update({7}, Bytes{0xD}), result("update2"));
    send(*session, 0x100, 0x2F0, inquiry({5, 6}), result("readBack"));
    EXPECT_EQ(settled(), (Entries{"update.reply(FF FF 00 00)", "update2.reply(FF FF 00 00)",
                                  "readBack.reply(FF FF 03 00 0A 0B 0C)"}));
    EXPECT_TRUE(request(seq).autoAnswered);
    EXPECT_EQ(engine().getSetting({5, 6}), (Bytes{0xA, 0xB, 0xC}));
    EXPECT_EQ(engine().settings().size(), 2u);
}

TEST_F(SorniTest, SettingRulesDecideHowTheStoreAnswersUpdates) {
    // A read-only setting acknowledges the update exactly as a writable one does but keeps its old
    // value, so a sender can tell the difference just by reading back. Refuse replies with the
    // error marker 0xFFF0, and Fail gives no reply but a failed message.
    const struct {
        const char* name;
        sim::SettingRule rule;
        const char* updateOutcome;
        Bytes valueAfter;
    } cases[] = {
        {"writable", sim::SettingRule::Writable, "u.reply(FF FF 00 00)", words({2})},
        {"read-only", sim::SettingRule::ReadOnly, "u.reply(FF FF 00 00)", words({1})},
        {"refuse", sim::SettingRule::Refuse, "u.reply(F0 FF)", words({1})},
        {"fail", sim::SettingRule::Fail, "u.failed", words({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the session and setting of the previous case. The log belongs to the fixture, not
        // the engine, and has to be cleared on its own. The connection from SetUp still opens
        // sessions after a reset.
        engine().reset();
        mLog->clear();
        engine().setSetting({3, 4}, words({1}));
        engine().setSettingRule({3, 4}, c.rule);
        auto session = open("A");
        const auto seq = send(*session, 0x100, 0x3F1, update({3, 4}, words({2})), result("u"));
        EXPECT_EQ(settled(), Entries{c.updateOutcome});
        EXPECT_TRUE(request(seq).autoAnswered);
        EXPECT_EQ(engine().getSetting({3, 4}), c.valueAfter);
        // Inquiries are answered whatever the update rule.
        send(*session, 0x100, 0x2F0, inquiry({3, 4}), result("i"));
        // The outcome of the update plus one for the inquiry. Just the count is checked, as the
        // value read depends on the rule.
        EXPECT_EQ(settled().size(), 2u);
    }
}

TEST_F(SorniTest, HeldSettingWaitsForTheTestWhileOthersAreAnswered) {
    engine().setSetting({3}, words({1}));
    engine().setSetting({4}, words({1}));
    // Holds back inquiries and updates alike for this one address, though auto-answer stays on.
    // They remain pending until the test decides them.
    engine().setSettingRule({3}, sim::SettingRule::Hold);
    auto session = open("A");
    const auto heldInquiry = send(*session, 0x100, 0x2F0, inquiry({3}), result("heldInquiry"));
    const auto heldUpdate = send(*session, 0x100, 0x3F0, update({3}, words({2})), result("held"));
    send(*session, 0x100, 0x2F0, inquiry({4}), result("other"));
    EXPECT_EQ(settled(), (Entries{"other.reply(FF FF 02 00 01 00)"}));
    EXPECT_EQ(request(heldInquiry).state, RequestState::Pending);
    EXPECT_FALSE(request(heldUpdate).autoAnswered);
    // The reply is whatever the test supplies: it says 7 here while the store holds 1, and the
    // store does not take the 7 over.
    EXPECT_TRUE(engine().answer(heldInquiry, words({0xFFFF, 2, 7})));
    EXPECT_TRUE(engine().fail(heldUpdate));
    EXPECT_EQ(settled(), (Entries{"other.reply(FF FF 02 00 01 00)",
                                  "heldInquiry.reply(FF FF 02 00 07 00)", "held.failed"}));
    EXPECT_EQ(engine().getSetting({3}), words({1}));
}

TEST_F(SorniTest, MalformedSettingRequestsGetTheErrorMarker) {
    engine().setSetting({1}, words({1}));
    // Overwrites one 16-bit word of a built request, low byte first. In these requests word 0 is
    // the leading 0xFFFD, word 1 the address size in bytes and word 8 the inquiry or update mark.
    auto withWord = [](Bytes bytes, std::size_t index, std::uint16_t word) {
        bytes[2 * index] = static_cast<std::uint8_t>(word);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(word >> 8);
        return bytes;
    };
    Bytes shortInquiry = inquiry({1});
    // One byte less than the 20 of a complete inquiry.
    shortInquiry.resize(19);
    Bytes shortUpdate = update({1}, Bytes{1, 2, 3});
    // The size word still says 3, but two value bytes are left: 26 bytes where 27 are needed.
    shortUpdate.pop_back();
    // The counts in the names are address elements while the word holds bytes, so "count 5" writes
    // 10. Each case breaks one thing in an otherwise valid request for a setting that exists, so
    // the error marker cannot come from an unknown address.
    const struct {
        const char* name;
        std::uint16_t id;
        Bytes bytes;
    } cases[] = {
        {"too short", 0x2F0, shortInquiry},
        {"empty", 0x2F1, Bytes{}},
        {"no 0xFFFD", 0x2F0, withWord(inquiry({1}), 0, 0xFFFC)},
        {"count 0", 0x2F0, withWord(inquiry({1}), 1, 0)},
        {"count 5", 0x2F0, withWord(inquiry({1}), 1, 10)},
        {"odd address size", 0x2F0, withWord(inquiry({1}), 1, 3)},
        {"inquiry marked as update", 0x2F0, withWord(inquiry({1}), 8, 0xFFFE)},
        {"update marked as inquiry", 0x3F0, withWord(update({1}, {2}), 8, 0xFFFF)},
        {"update shorter than its value", 0x3F1, shortUpdate},
        {"update count 5", 0x3F0, withWord(update({1}, {2}), 1, 10)},
        {"update count 0", 0x3F0, withWord(update({1}, {2}), 1, 0)},
    };
    auto session = open("A");
    for (const auto& c : cases) {
        auto r = result(c.name);
        const auto seq = send(*session, 0x100, c.id, c.bytes, r);
        ASSERT_TRUE(engine().waitUntilIdle());
        ASSERT_NE(r->lastReply(), nullptr) << c.name;
        EXPECT_EQ(bytesOf(*r->lastReply()), words({0xFFF0})) << c.name;
        EXPECT_TRUE(request(seq).autoAnswered) << c.name;
    }
    // The malformed updates must not have written anything, not even in part.
    EXPECT_EQ(engine().settings(), (std::map<sim::Address, Bytes>{{{1}, words({1})}}));
}

TEST_F(SorniTest, OtherRequestsWaitAndSoDoesEverythingWithAutoAnswerOff) {
    engine().setSetting({1}, words({1}));
    auto session = open("A");
    // The bytes are a valid inquiry for a known setting. The id 0x2F2, and class 0x101 in the next
    // request, are enough to keep the store from answering.
    const auto otherId = send(*session, 0x100, 0x2F2, inquiry({1}), result("otherId"));
    const auto otherClass = send(*session, 0x101, 0x2F0, inquiry({1}), result("otherClass"));
    // Applies to requests sent from now on; the third one would otherwise be answered from the
    // store.
    engine().setAutoAnswer(false);
    const auto off = send(*session, 0x100, 0x2F0, inquiry({1}), result("off"));
    EXPECT_EQ(settled(), Entries{});
    std::vector<std::uint64_t> pending;
    for (const auto& r : engine().pendingRequests()) {
        EXPECT_FALSE(r.autoAnswered);
        pending.push_back(r.seq);
    }
    EXPECT_EQ(pending, (std::vector<std::uint64_t>{otherId, otherClass, off}));
}

TEST_F(SorniTest, AnswerAndFailDecideARequestOnce) {
    engine().setAutoAnswer(false);
    auto session = open("A");
    const auto answered = send(*session, 0x10, 1, {}, result("answered"));
    const auto failed = send(*session, 0x10, 2, {}, result("failed"));
    EXPECT_TRUE(engine().answer(answered, {}));
    // The first decision stands: a second answer or fail returns false, queues nothing and leaves
    // the state as it was. A seq that was never given out, such as failed + 1000, is turned down
    // the same way.
    EXPECT_FALSE(engine().answer(answered, {}));
    EXPECT_FALSE(engine().fail(answered));
    EXPECT_TRUE(engine().fail(failed));
    EXPECT_FALSE(engine().fail(failed));
    EXPECT_FALSE(engine().answer(failed, {}));
    EXPECT_FALSE(engine().answer(failed + 1000, {}));
    EXPECT_FALSE(engine().fail(failed + 1000));
    EXPECT_EQ(settled(), (Entries{"answered.reply()", "failed.failed"}));
    EXPECT_EQ(request(answered).state, RequestState::Answered);
    EXPECT_FALSE(request(answered).autoAnswered);
    EXPECT_EQ(request(failed).state, RequestState::Failed);
    EXPECT_EQ(engine().pendingRequests().size(), 0u);
}

TEST_F(SorniTest, CloseFailsOutstandingRequestsExactlyOnce) {
    engine().setAutoAnswer(false);
    auto a = open("A");
    auto b = open("B");
    const auto first = send(*a, 0x10, 1, {}, result("first"));
    const auto second = send(*a, 0x10, 2, {}, result("second"));
    const auto done = send(*a, 0x10, 3, {}, result("done"));
    const auto other = send(*b, 0x10, 4, {}, result("other"));
    // Decided and delivered before the close, so closing must neither change its state nor report
    // it a second time.
    ASSERT_TRUE(engine().answer(done, {}));
    EXPECT_EQ(settled(), Entries{"done.reply()"});

    a->close();
    a->close();  // closing again changes nothing
    EXPECT_FALSE(engine().answer(first, {}));
    EXPECT_FALSE(engine().fail(second));
    // Sending on a closed session is allowed: the request is recorded and gets its failure through
    // the delivery thread like the others.
    const auto late = send(*a, 0x10, 5, {}, result("late"));
    EXPECT_EQ(settled(), (Entries{"done.reply()", "first.failed", "second.failed", "late.failed"}));
    EXPECT_EQ(request(first).state, RequestState::Failed);
    EXPECT_EQ(request(done).state, RequestState::Answered);
    EXPECT_EQ(request(late).state, RequestState::Failed);
    EXPECT_EQ(request(other).state, RequestState::Pending);
    EXPECT_TRUE(engine().answer(other, {}));
    const auto sessions = engine().sessions();
    // Closed sessions stay in the list, in the order of opening, and are marked as not open.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(sessions[0].open);
    EXPECT_TRUE(sessions[1].open);
}

TEST_F(SorniTest, NothingReachesAClosedSessionsClientsEvenWhatWasQueuedBeforeClose) {
    engine().setSetting({1}, words({1}));
    engine().setAutoAnswer(false);
    auto sessionClient = std::make_shared<SessionClient>("B", mLog);
    auto eventClient = std::make_shared<EventClient>("B.events", mLog);
    auto startupClient = std::make_shared<StartupClient>("B.startup", mLog);
    // The clients are moved into the engine below, leaving these weak references as the test's
    // sole link to them. They can expire only if the closed session lets go of its clients.
    const std::weak_ptr<SessionClient> sessionClientRef = sessionClient;
    const std::weak_ptr<EventClient> eventClientRef = eventClient;
    const std::weak_ptr<StartupClient> startupClientRef = startupClient;
    auto b = mConnection->openSession(std::move(sessionClient), "B");
    b->subscribe(std::move(eventClient), 42);
    auto startup = b->subscribeEngineStartup(std::move(startupClient), "B.startup");
    auto c = open("C");
    const auto pending = send(*b, 0x10, 1, {}, result("pending"));
    const auto answered = send(*b, 0x10, 2, {}, result("answered"));

    // Everything up to releaseDelivery() piles up behind the held call, so the close happens while
    // B's notifications, event, start-up answer and reply are still queued.
    holdDelivery();
    engine().fireConnected(sorni::ConnectionMode::Normal, "B");
    engine().fireConnected(sorni::ConnectionMode::Normal, "C");
    engine().injectEvent(42, Bytes{1});
    engine().fireVersionsAvailable(true);
    ASSERT_TRUE(engine().answer(answered, Bytes{2}));
    startup->getVersions();
    // Accepted, as B is still open, but the queued answer must not reach B's start-up client once
    // the session is closed.
    ASSERT_TRUE(engine().answerStartup(engine().startupRequests().back().seq, 1));
    b->close();
    startup->getVersions();
    EXPECT_FALSE(engine().answerStartup(engine().startupRequests().back().seq, 1));
    releaseDelivery();

    // The reply was decided before close, so its result still gets it; the pending request
    // fails.
    EXPECT_EQ(mLog->entries(), (Entries{"holder.connected(Normal)", "C.connected(Normal)",
                                        "answered.reply(02)", "pending.failed"}));
    EXPECT_EQ(request(pending).state, RequestState::Failed);
    EXPECT_TRUE(sessionClientRef.expired()) << "closed session's client still held";
    EXPECT_TRUE(eventClientRef.expired()) << "closed session's event client still held";
    EXPECT_TRUE(startupClientRef.expired()) << "closed session's start-up client still held";
    EXPECT_FALSE(engine().sessions()[0].startupSubscribed);
}

TEST_F(SorniTest, HandlersMayCallBackIntoTheirSession) {
    auto session = open("A");
    struct Reentrant : sorni::IEventClient {
        std::shared_ptr<sorni::ISession> session;
        std::shared_ptr<sorni::IMessageResult> result;
        void eventOccurred(std::shared_ptr<sorni::IMessage>) override {
            // Runs on the delivery thread in the middle of a delivery. An engine that kept a lock
            // while calling its clients could hang here. The request is still pending when the
            // handler closes the session, so the close fails it, and that outcome is queued from
            // inside the running delivery.
            session->sendMessage(0x10, 1, 0, {}, result);
            session->unsubscribeAll();
            session->close();
        }
    };
    auto client = std::make_shared<Reentrant>();
    // The client owns the session while the session's subscription owns the client. The handler's
    // unsubscribeAll() ends that loop.
    client->session = session;
    client->result = result("fromHandler");
    session->subscribe(client, 1);
    engine().setAutoAnswer(false);
    engine().injectEvent(1, {});
    EXPECT_EQ(settled(), Entries{"fromHandler.failed"});
    EXPECT_FALSE(engine().sessions()[0].open);
}

TEST_F(SorniTest, EventsReachSubscribersOfTheirSubUnitInSubscriptionOrder) {
    auto a = open("A");
    auto b = open("B");
    auto closed = open("closed");
    a->subscribe(std::make_shared<EventClient>("a1", mLog), 0x10);
    b->subscribe(std::make_shared<EventClient>("b1", mLog), 0x10);
    a->subscribe(std::make_shared<EventClient>("a2", mLog), 0x20);
    a->subscribe(std::make_shared<EventClient>("a3", mLog), 0x10);
    closed->subscribe(std::make_shared<EventClient>("closed", mLog), 0x10);
    closed->close();
    // Lists one entry per subscription, so 0x10 appears twice, and keeps the order in which they
    // were made.
    EXPECT_EQ(engine().sessions()[0].subUnits, (std::vector<std::uint32_t>{0x10, 0x20, 0x10}));

    // Sub-unit 0x10 reaches a1, b1 and a3, following the order of subscription across sessions,
    // not session by session. Nobody subscribed to 0x30, so that event leaves no entry.
    engine().injectEvent(0x10, Bytes{1, 2, 3});
    engine().injectEvent(0x20, Bytes{4});
    engine().injectEvent(0x30, Bytes{5});
    EXPECT_EQ(settled(), (Entries{"a1.event(16: 01 02 03)", "b1.event(16: 01 02 03)",
                                  "a3.event(16: 01 02 03)", "a2.event(32: 04)"}));

    // Also an event already queued is not delivered after unsubscribeAll.
    mLog->clear();
    holdDelivery();
    engine().injectEvent(0x20, Bytes{6});
    // The event 6 for a2 is already queued and is dropped. Event 7 comes after and reaches just
    // b1, whose session has not unsubscribed.
    a->unsubscribeAll();
    engine().injectEvent(0x10, Bytes{7});
    releaseDelivery();
    EXPECT_EQ(mLog->entries(), (Entries{"holder.connected(Normal)", "b1.event(16: 07)"}));
    EXPECT_EQ(engine().sessions()[0].subUnits, std::vector<std::uint32_t>{});
}

// The queue keeps its order however many deliveries pile up behind one under way.
TEST_F(SorniTest, ManyQueuedDeliveriesKeepTheirOrder) {
    auto a = open("A");
    a->subscribe(std::make_shared<EventClient>("a", mLog), 0x10);
    Entries expected;
    for (std::uint8_t i = 0; i < 10; ++i) {
        engine().injectEvent(0x10, Bytes{i});
        expected.push_back("a.event(16: " + hex(Bytes{i}) + ")");
    }
    EXPECT_EQ(settled(), expected);

    holdDelivery();
    // Continues the numbering after the ten events already delivered, so a lost, repeated or
    // swapped event shows up in the comparison.
    for (std::uint8_t i = 10; i < 110; ++i) {
        engine().injectEvent(0x10, Bytes{i});
        expected.push_back("a.event(16: " + hex(Bytes{i}) + ")");
    }
    EXPECT_EQ(engine().pendingDeliveries(), 101u) << "the held delivery and 100 events";
    releaseDelivery();
    // The hold began after the first ten events had been delivered, so its entry belongs at index
    // 10, ahead of the hundred queued behind it.
    expected.insert(expected.begin() + 10, "holder.connected(Normal)");
    EXPECT_EQ(mLog->entries(), expected);
}

TEST_F(SorniTest, SessionNotificationsReachOpenSessionsOrTheNamedOnes) {
    auto a = open("A");
    auto b = open("B");
    // The client logs as "A2" but its session is named "A". A notification for "A" therefore has
    // to reach both connections, yet not the closed session of the same name.
    auto again = sorni::ISorn::Connect()->openSession(std::make_shared<SessionClient>("A2", mLog),
                                                      "A");  // same name, other connection
    auto closed = open("A");
    closed->close();
    engine().fireConnecting(sorni::ConnectionStatus::Synchronizing);
    engine().fireConnected(sorni::ConnectionMode::Download, "A");
    engine().fireDisconnected("B");
    engine().fireConnecting(sorni::ConnectionStatus::Searching, "nobody");
    EXPECT_EQ(settled(), (Entries{"A.connecting(Synchronizing)", "B.connecting(Synchronizing)",
                                  "A2.connecting(Synchronizing)", "A.connected(Download)",
                                  "A2.connected(Download)", "B.disconnected"}));
    // One connection from SetUp and one made in this test.
    EXPECT_EQ(engine().connectCount(), 2);
    std::vector<std::pair<std::string, bool>> sessions;
    for (const auto& s : engine().sessions()) {
        sessions.emplace_back(s.name, s.open);
    }
    EXPECT_EQ(sessions, (std::vector<std::pair<std::string, bool>>{
                            {"A", true}, {"B", true}, {"A", true}, {"A", false}}));
}

TEST_F(SorniTest, StartupRequestsWaitAndAnswersReachTheSubscriptionThatAsked) {
    auto a = open("A");
    auto b = open("B");
    auto sa = a->subscribeEngineStartup(std::make_shared<StartupClient>("SA", mLog), "SA");
    auto sb = b->subscribeEngineStartup(std::make_shared<StartupClient>("SB", mLog), "SB");
    // The value is passed as a number and turned into what the notification takes: versions and
    // generated reports become flags, so 5 and 2 are logged as 1, while the other counts arrive
    // unchanged. Asking for versions twice covers both flag values.
    const struct {
        void (sorni::IEngineStartup::*ask)();
        StartupRequestKind kind;
        std::uint32_t value;
        const char* answer;
    } cases[] = {
        {&sorni::IEngineStartup::getVersions, StartupRequestKind::GetVersions, 5,
         "versionsAvailable(1)"},
        {&sorni::IEngineStartup::getVersions, StartupRequestKind::GetVersions, 0,
         "versionsAvailable(0)"},
        {&sorni::IEngineStartup::generateEngineReports, StartupRequestKind::GenerateEngineReports,
         2, "engineReportsGenerated(1)"},
        {&sorni::IEngineStartup::generateEngineLogging, StartupRequestKind::GenerateEngineLogging,
         7, "engineLoggingGenerated(7)"},
        {&sorni::IEngineStartup::makeEngineReportsAvailable,
         StartupRequestKind::MakeEngineReportsAvailable, 3, "engineReportsAvailable(3)"},
        {&sorni::IEngineStartup::makeEngineLoggingAvailable,
         StartupRequestKind::MakeEngineLoggingAvailable, 4, "engineLoggingAvailable(4)"},
    };
    for (const auto& c : cases) {
        mLog->clear();
        ((*sb).*c.ask)();
        EXPECT_EQ(settled(), Entries{}) << "start-up requests wait for their answer";
        // Copied from the list before answering, so it still shows the unanswered state; the list
        // is read again below for the new one. SA is subscribed throughout, and an answer sent to
        // it too would appear as an extra entry.
        const sim::StartupRequest asked = engine().startupRequests().back();
        EXPECT_EQ(asked.subscription, "SB");
        EXPECT_EQ(asked.kind, c.kind);
        EXPECT_FALSE(asked.answered);
        ASSERT_TRUE(engine().answerStartup(asked.seq, c.value));
        EXPECT_FALSE(engine().answerStartup(asked.seq, c.value)) << "answered twice";
        EXPECT_TRUE(engine().startupRequests().back().answered);
        EXPECT_EQ(settled(), Entries{std::string("SB.") + c.answer});
    }

    sa->gotoDownloadMode();
    const sim::StartupRequest download = engine().startupRequests().back();
    EXPECT_EQ(download.kind, StartupRequestKind::GotoDownloadMode);
    EXPECT_EQ(download.subscription, "SA");
    EXPECT_FALSE(engine().answerStartup(download.seq, 1)) << "download mode has no answer";
    EXPECT_FALSE(engine().answerStartup(download.seq + 1000, 1));
}

TEST_F(SorniTest, StartupNotificationsReachEverySubscriptionOrTheNamedOne) {
    auto a = open("A");
    auto b = open("B");
    auto closed = open("closed");
    auto sa = a->subscribeEngineStartup(std::make_shared<StartupClient>("SA", mLog), "SA");
    auto sb = b->subscribeEngineStartup(std::make_shared<StartupClient>("SB", mLog), "SB");
    auto sc = closed->subscribeEngineStartup(std::make_shared<StartupClient>("SC", mLog), "SC");
    closed->close();
    // Without a name it goes to both live subscriptions. The names used below are those of the
    // subscriptions, "SA", and not of the sessions, "A".
    engine().fireVersionsAvailable(true);
    engine().fireServiceModeActive(true, "SA");
    engine().fireErrorOccurred(sorni::ErrorOrigin::Protocol, "bad frame", "SB");
    engine().fireEventReceived("SA");
    engine().fireEngineReportsAvailable(3, "SB");
    engine().fireEngineLoggingAvailable(4, "SA");
    engine().fireEngineReportsGenerated(false, "SB");
    // SC ended with its session, so this leaves no entry.
    engine().fireEngineLoggingGenerated(6, "SC");
    EXPECT_EQ(settled(),
              (Entries{"SA.versionsAvailable(1)", "SB.versionsAvailable(1)",
                       "SA.serviceModeActive(1)", "SB.errorOccurred(Protocol, bad frame)",
                       "SA.eventReceived", "SB.engineReportsAvailable(3)",
                       "SA.engineLoggingAvailable(4)", "SB.engineReportsGenerated(0)"}));
    const auto sessions = engine().sessions();
    EXPECT_TRUE(sessions[0].startupSubscribed);
    EXPECT_EQ(sessions[0].startupName, "SA");
    EXPECT_FALSE(sessions[2].startupSubscribed);
}

TEST_F(SorniTest, DroppedStartupSubscriptionGetsNothingMore) {
    auto a = open("A");
    auto client = std::make_shared<StartupClient>("SA", mLog);
    const std::weak_ptr<StartupClient> clientRef = client;
    auto sa = a->subscribeEngineStartup(std::move(client), "SA");
    sa->getVersions();
    const auto asked = engine().startupRequests().back().seq;

    holdDelivery();
    engine().fireVersionsAvailable(true);
    // Dropping the returned object is what ends the subscription; session A stays open. The
    // notification queued just before must not be delivered, and the earlier request can no longer
    // be answered.
    sa.reset();
    releaseDelivery();
    EXPECT_EQ(mLog->entries(), Entries{"holder.connected(Normal)"});
    EXPECT_FALSE(engine().answerStartup(asked, 1));
    EXPECT_TRUE(clientRef.expired());
    EXPECT_FALSE(engine().sessions()[0].startupSubscribed);
}

TEST_F(SorniTest, IdentityIsWhatWasSet) {
    auto session = open("A");
    EXPECT_EQ(session->getProductName(), "");
    EXPECT_EQ(session->getSpeedInfo(), sorni::SpeedInfo());
    // Set after the session was opened, so the session has to report the engine's current values,
    // not ones taken at opening.
    engine().setProductName("Model 9");
    engine().setSpeedInfo(sorni::SpeedInfo(40, 30, 20, 10));
    EXPECT_EQ(session->getProductName(), "Model 9");
    EXPECT_EQ(session->getSpeedInfo(), sorni::SpeedInfo(40, 30, 20, 10));
}

TEST_F(SorniTest, ResetForgetsEverythingAndDropsWhatIsQueued) {
    engine().setProductName("Model 9");
    engine().setSpeedInfo(sorni::SpeedInfo(1, 2, 3, 4));
    engine().setSetting({1}, words({1}));
    engine().setAutoAnswer(false);
    auto sessionClient = std::make_shared<SessionClient>("A", mLog);
    auto eventClient = std::make_shared<EventClient>("events", mLog);
    const std::weak_ptr<SessionClient> sessionClientRef = sessionClient;
    const std::weak_ptr<EventClient> eventClientRef = eventClient;
    auto a = mConnection->openSession(std::move(sessionClient), "A");
    a->subscribe(std::move(eventClient), 1);
    auto startup = a->subscribeEngineStartup(std::make_shared<StartupClient>("SA", mLog), "SA");
    startup->getVersions();
    const auto seq = send(*a, 0x10, 1, {}, result("dropped"));

    holdDelivery();
    ASSERT_TRUE(engine().answer(seq, {}));
    engine().injectEvent(1, {});
    engine().fireConnected(sorni::ConnectionMode::Normal, "A");
    // The held call plus the answer, the event and the notification queued behind it.
    EXPECT_EQ(engine().pendingDeliveries(), 4u);
    // Taken before the reset to show that dropping the queue does not change this count.
    const auto queued = engine().deliveryCount();
    // Done while a delivery is running: the three queued ones go, but the one under way cannot be
    // taken back and finishes after the release.
    engine().reset();
    EXPECT_EQ(engine().pendingDeliveries(), 1u) << "the delivery running still counts";
    EXPECT_EQ(engine().deliveryCount(), queued);
    releaseDelivery();
    EXPECT_EQ(mLog->entries(), Entries{"holder.connected(Normal)"});
    EXPECT_TRUE(sessionClientRef.expired()) << "forgotten session's client still held";
    EXPECT_TRUE(eventClientRef.expired()) << "forgotten session's event client still held";

    EXPECT_EQ(engine().sessions().size(), 0u);
    EXPECT_EQ(engine().requests().size(), 0u);
    EXPECT_EQ(engine().startupRequests().size(), 0u);
    EXPECT_EQ(engine().settings().size(), 0u);
    EXPECT_EQ(engine().connectCount(), 0);
    // The old session object stays usable after the reset and reports the cleared values.
    EXPECT_EQ(a->getProductName(), "");
    EXPECT_EQ(a->getSpeedInfo(), sorni::SpeedInfo());

    // A forgotten session behaves as closed; auto-answer is on again.
    mLog->clear();
    // The stale request fails as on a closed session. The fresh one gets 0xFFF0 at once, which
    // shows both that auto-answer is on and that the setting {1} is gone.
    send(*a, 0x100, 0x2F0, inquiry({1}), result("stale"));
    auto fresh = open("fresh");
    send(*fresh, 0x100, 0x2F0, inquiry({1}), result("fresh"));
    EXPECT_EQ(settled(), (Entries{"stale.failed", "fresh.reply(F0 FF)"}));
}

// What the delivery thread has taken but not delivered yet is dropped by a reset as well: held
// in the first of a batch, the rest of the batch never arrives.
TEST_F(SorniTest, ResetDropsTheRestOfTheBatchUnderWay) {
    // Two gates hold the delivery thread at two points: in A's call while the others are queued,
    // then in B's call after the thread has taken them together.
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    auto a = mConnection->openSession(std::make_shared<SessionClient>("A", mLog, first), "A");
    auto b = mConnection->openSession(std::make_shared<SessionClient>("B", mLog, second), "B");
    auto c = open("C");
    c->subscribe(std::make_shared<EventClient>("c", mLog), 0x10);
    // Not a setting request, so it waits for the explicit answer below although auto-answer is on.
    const auto seq = send(*c, 0x10, 1, {}, result("r"));
    engine().fireConnected(sorni::ConnectionMode::Normal, "A");
    ASSERT_TRUE(first->waitEntered());
    // Queued behind A's notification, so taken together once it ends: B's notification, an
    // event and a request's outcome.
    engine().fireConnected(sorni::ConnectionMode::Normal, "B");
    engine().injectEvent(0x10, Bytes{1});
    ASSERT_TRUE(engine().answer(seq, {}));
    first->open();
    ASSERT_TRUE(second->waitEntered());
    // At this point the event and the outcome are no longer waiting in the queue but are with the
    // delivery thread, behind B's call. Neither may appear in the log.
    engine().reset();
    second->open();
    EXPECT_EQ(settled(), (Entries{"A.connected(Normal)", "B.connected(Normal)"}));
    EXPECT_EQ(engine().pendingDeliveries(), 0u);
}

TEST_F(SorniTest, ConcurrentUseGivesEveryRequestExactlyOneOutcome) {
    struct Counter : sorni::IMessageResult {
        std::atomic<int> outcomes{0};
        void replyReceived(std::shared_ptr<sorni::IMessage>) override { ++outcomes; }
        void messageFailed() override { ++outcomes; }
    };
    // Half of the requests are answered from the listener, on the sending thread; the rest
    // fail when their session closes.
    engine().setAutoAnswer(false);
    // Answers even message ids from within sendMessage, so the engine must accept a call from its
    // own listener. With ids 0 to 49 per session, 25 are answered here and 25 left for close() to
    // fail.
    engine().setRequestListener([](const sim::Request& r) {
        if (r.messageId % 2 == 0) {
            engine().answer(r.seq, words({r.messageId}));
        }
    });
    constexpr int kThreads = 4;
    constexpr int kRequests = 50;
    std::vector<std::shared_ptr<Counter>> counters;
    std::vector<std::shared_ptr<sorni::ISession>> sessions;
    for (int t = 0; t < kThreads; ++t) {
        sessions.push_back(open("S" + std::to_string(t)));
        // Logs into a throwaway log, as the number of events that arrive before the sessions close
        // varies from run to run.
        sessions.back()->subscribe(std::make_shared<EventClient>("e", std::make_shared<Log>()), 1);
        for (int i = 0; i < kRequests; ++i) {
            // All counters exist before the threads start, so the vector does not grow while they
            // read it. Thread t uses the 50 from t * 50 on.
            counters.push_back(std::make_shared<Counter>());
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                sessions[t]->sendMessage(0x10, static_cast<std::uint16_t>(i), 0, {},
                                         counters[t * kRequests + i]);
            }
            sessions[t]->close();
        });
    }
    // Keeps this thread busy in the engine with deliveries and queries while the others send and
    // close.
    for (int i = 0; i < 20; ++i) {
        engine().injectEvent(1, Bytes{1});
        engine().fireConnecting(sorni::ConnectionStatus::Connecting);
        engine().sessions();
        engine().pendingRequests();
    }
    // Joined before waiting for idle, since a thread still running could queue further outcomes.
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_TRUE(engine().waitUntilIdle());
    for (const auto& c : counters) {
        // Zero would be a lost outcome, and two a request both answered and failed.
        EXPECT_EQ(c->outcomes.load(), 1);
    }
    EXPECT_EQ(engine().pendingRequests().size(), 0u);
}

TEST(SorniHelpersTest, WordsNamesAndKinds) {
    EXPECT_EQ(words({0x1234, 0xFFFD}), (Bytes{0x34, 0x12, 0xFD, 0xFF}));
    EXPECT_EQ(words({}), Bytes{});
    const Bytes bytes{0x34, 0x12, 0x01};
    EXPECT_EQ(sim::wordAt(bytes, 0), 0x1234);
    // The index counts words: word 1 would need bytes 2 and 3, but there are just three bytes. The
    // result is 0 rather than the lone byte 0x01.
    EXPECT_EQ(sim::wordAt(bytes, 1), 0) << "half a word is past the end";
    EXPECT_EQ(sim::wordAt(bytes, 100), 0);

    EXPECT_EQ(str(sorni::ConnectionMode::Normal), "Normal");
    EXPECT_EQ(str(sorni::ConnectionMode::Service), "Service");
    EXPECT_EQ(str(sorni::ConnectionMode::Download), "Download");
    EXPECT_EQ(str(sorni::ConnectionStatus::Searching), "Searching");
    EXPECT_EQ(str(sorni::ConnectionStatus::Connecting), "Connecting");
    EXPECT_EQ(str(sorni::ConnectionStatus::Synchronizing), "Synchronizing");
    EXPECT_EQ(str(sorni::ErrorOrigin::Engine), "Engine");
    EXPECT_EQ(str(sorni::ErrorOrigin::Controller), "Controller");
    EXPECT_EQ(str(sorni::ErrorOrigin::Protocol), "Protocol");
    // A value without a name is printed as its type and number.
    EXPECT_EQ(str(static_cast<sorni::ConnectionMode>(9)), "ConnectionMode(9)");

    EXPECT_STREQ(sim::toString(StartupRequestKind::GetVersions), "getVersions");
    EXPECT_STREQ(sim::toString(StartupRequestKind::GotoDownloadMode), "gotoDownloadMode");
    EXPECT_STREQ(sim::toString(StartupRequestKind::GenerateEngineReports), "generateEngineReports");
    EXPECT_STREQ(sim::toString(StartupRequestKind::GenerateEngineLogging), "generateEngineLogging");
    EXPECT_STREQ(sim::toString(StartupRequestKind::MakeEngineReportsAvailable),
                 "makeEngineReportsAvailable");
    EXPECT_STREQ(sim::toString(StartupRequestKind::MakeEngineLoggingAvailable),
                 "makeEngineLoggingAvailable");
}

// A fixture of its own, since GoogleTest runs suites whose names end in DeathTest before the
// others.
class SorniDeathTest : public SorniTest {};

TEST_F(SorniDeathTest, BrokenContractsAreFatal) {
    auto session = open("A");
    // Two elements hold 8 bytes, one less than claimed. EXPECT_DEATH runs the call in a child
    // process, so the session here is still usable for the next checks.
    EXPECT_DEATH(session->sendMessage(0x100, 0x2F0, 9, sorni::Payload(2), result("r")),
                 "FATAL 11504 .*claims 9 bytes, its payload holds only 8");
    EXPECT_DEATH(session->sendConfidentialMessage(0x100, 0x3F0, 1, {}, result("r")),
                 "FATAL 11504 .*claims 1 bytes");
    // Size 0 with an empty payload is valid, so the missing result is the one thing left to be
    // fatal.
    EXPECT_DEATH(session->sendMessage(0x100, 0x2F0, 0, {}, nullptr),
                 "FATAL 11504 .*without a result");
}

TEST_F(SorniDeathTest, WaitingForIdleInsideADeliveryIsFatal) {
    struct Waiter : sorni::ISessionClient {
        void connecting(sorni::ConnectionStatus) override {}
        // Waits on the delivery thread for that thread's own current call to finish, which could
        // never happen; the engine stops with a fatal error instead of hanging.
        void connected(sorni::ConnectionMode) override { engine().waitUntilIdle(); }
        void disconnected() override {}
    };
    auto session = mConnection->openSession(std::make_shared<Waiter>(), "A");
    // The wait after fireConnected keeps the statement from returning before the delivery has run.
    // A statement that returns counts as not having died.
    EXPECT_DEATH(
        {
            engine().fireConnected(sorni::ConnectionMode::Normal);
            engine().waitUntilIdle();
        },
        "FATAL 11504 .*waitUntilIdle called on the delivery thread");
    session->close();
}

}  // namespace
