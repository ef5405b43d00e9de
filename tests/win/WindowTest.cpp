/*
 * Checks the window layer: handles are never reused once their window dies, null and dead handles
 * are refused without effect, sent messages are delivered at once, destruction runs from children
 * to parents, and a trace records handle tests, messages and destroys in order. ProbeWindow makes
 * each answer a function of the message's parameters, so a test can tell which ones arrived, and
 * it logs its name when destroyed so the order can be checked. A last test ties a widget's
 * accessible role to Qt's lookup and checks that the interface goes away with the widget.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "win/AccessibleRole.h"
#include "win/Window.h"

namespace {

// A bare window: answers every message with a value built from its parameters
// and notes, in a shared log, when it is destroyed.
class ProbeWindow final : public win::Window {
public:
    explicit ProbeWindow(HWND parent, std::vector<std::string>* log = nullptr, std::string name = {}) : log_(log), name_(std::move(name)) {
        // Registering in the constructor gives the window a live handle under parent before any
        // test reads Handle().
        Register(parent);
    }
    QWidget* Widget() const override { return nullptr; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        ++received;
        // Encodes all three parameters in the answer: WM_USER + 5 with wParam 3 and lParam 7 gives
        // (WM_USER + 5) * 1000 + 30 + 7, and a negative lParam such as -4 lowers the result by 4.
        return static_cast<LRESULT>(message) * 1000 + static_cast<LRESULT>(wParam) * 10 + lParam;
    }
    bool destroyed = false;
    int received = 0;

protected:
    // Runs on DestroyWindow, including when a parent is destroyed; the log it appends to is shared
    // between windows so one vector shows the order of destruction.
    void Destroyed() override {
        destroyed = true;
        if (log_) log_->push_back(name_);
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Even rounds destroy the handle explicitly and odd rounds leave it to the object's destructor, so
// both paths must retire the handle for good.
TEST(HandleTable, DeadHandlesAreNeverGivenOutAgain) {
    std::set<HWND> dead;
    for (int i = 0; i < 50; ++i) {
        ProbeWindow window(nullptr);
        const HWND handle = window.Handle();
        ASSERT_NE(handle, nullptr);
        EXPECT_FALSE(dead.count(handle)) << "handle value came back after its window died";
        EXPECT_TRUE(IsWindow(handle));
        // Alternate both ways a window goes: destroyed, or its object simply deleted.
        if (i % 2 == 0) {
            EXPECT_EQ(DestroyWindow(handle), TRUE);
        }
        dead.insert(handle);
    }
    for (HWND handle : dead) EXPECT_FALSE(IsWindow(handle));
}

TEST(HandleTable, ZeroAndDeadHandlesAreRefusedQuietly) {
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_EQ(DestroyWindow(nullptr), FALSE);
    EXPECT_EQ(SendMessageA(nullptr, WM_USER, 1, 2), 0);

    ProbeWindow window(nullptr);
    const HWND handle = window.Handle();
    ASSERT_EQ(DestroyWindow(handle), TRUE);
    EXPECT_TRUE(window.destroyed);
    // The object outlives its handle; after destruction it reports a null handle instead of the
    // stale one.
    EXPECT_EQ(window.Handle(), nullptr);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(DestroyWindow(handle), FALSE);
    EXPECT_EQ(SendMessageA(handle, WM_USER, 1, 2), 0);
    // Neither DestroyWindow nor the send to the dead handle reached HandleMessage.
    EXPECT_EQ(window.received, 0);

    // A window object that goes without DestroyWindow leaves no live entry behind.
    HWND orphan;
    {
        ProbeWindow gone(nullptr);
        orphan = gone.Handle();
    }
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_EQ(DestroyWindow(orphan), FALSE);
}

TEST(HandleTable, SendMessageDeliversAtOnceAndReturnsTheAnswer) {
    ProbeWindow window(nullptr);
    // 3 * 10 + 7 makes the trailing 37.
    EXPECT_EQ(SendMessageA(window.Handle(), WM_USER + 5, 3, 7), (WM_USER + 5) * 1000 + 37);
    EXPECT_EQ(window.received, 1);
    // wParam 0 and lParam -4 give WM_USER * 1000 - 4.
    EXPECT_EQ(SendMessageA(window.Handle(), WM_USER, 0, -4), WM_USER * 1000 - 4);
    EXPECT_EQ(window.received, 2);
    DestroyWindow(window.Handle());
}

TEST(HandleTable, DestroyingAParentDestroysItsChildrenFirst) {
    std::vector<std::string> log;
    ProbeWindow parent(nullptr, &log, "parent");
    ProbeWindow child(parent.Handle(), &log, "child");
    ProbeWindow grandchild(child.Handle(), &log, "grandchild");
    ProbeWindow sibling(nullptr, &log, "sibling");
    const HWND childHandle = child.Handle();
    const HWND grandchildHandle = grandchild.Handle();

    EXPECT_EQ(DestroyWindow(parent.Handle()), TRUE);
    // The deepest window is destroyed first, then each ancestor in turn.
    EXPECT_EQ(log, (std::vector<std::string>{"grandchild", "child", "parent"}));
    EXPECT_FALSE(IsWindow(childHandle));
    EXPECT_FALSE(IsWindow(grandchildHandle));
    EXPECT_TRUE(IsWindow(sibling.Handle()));
    EXPECT_FALSE(sibling.destroyed);
    // The children already went with their parent.
    EXPECT_EQ(DestroyWindow(childHandle), FALSE);
    // The sibling has no parent, so destroying the parent above did not take it.
    DestroyWindow(sibling.Handle());
}

TEST(HandleTable, DestroyingAChildLeavesItsParentAlive) {
    std::vector<std::string> log;
    ProbeWindow parent(nullptr, &log, "parent");
    ProbeWindow child(parent.Handle(), &log, "child");
    EXPECT_EQ(DestroyWindow(child.Handle()), TRUE);
    EXPECT_TRUE(IsWindow(parent.Handle()));
    EXPECT_EQ(DestroyWindow(parent.Handle()), TRUE);
    EXPECT_EQ(log, (std::vector<std::string>{"child", "parent"}));
}

TEST(Trace, RecordsTestsMessagesAndDestroysInOrder) {
    ProbeWindow parent(nullptr);
    ProbeWindow child(parent.Handle());
    const HWND p = parent.Handle();
    const HWND c = child.Handle();
    ProbeWindow dead(nullptr);
    const HWND d = dead.Handle();
    DestroyWindow(d);

    int seenWhileRunning = 0;
    // The observer is called once for each event recorded while the trace runs.
    win::StartTrace([&](const win::TraceEvent&) { ++seenWhileRunning; });
    IsWindow(p);
    IsWindow(d);
    SendMessageA(c, WM_USER + 1, 2, -3);
    SendMessageA(d, WM_USER + 9, 4, 5);
    DestroyWindow(p);
    IsWindow(nullptr);
    const std::vector<win::TraceEvent> events = win::StopTrace();
    IsWindow(c);  // after the trace stopped: not recorded

    using Kind = win::TraceEvent::Kind;
    struct Expected {
        Kind kind;
        HWND window;
        bool exists;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
    };
    // The message to c answers (WM_USER + 1) * 1000 + 2 * 10 - 3, that is + 17. The message to the
    // dead d is recorded as not existing, with answer 0. Destroying p records p and then its child
    // c, both as existing.
    const std::vector<Expected> expected = {
        {Kind::IsWindowTest, p, true, 0, 0, 0, 0},
        {Kind::IsWindowTest, d, false, 0, 0, 0, 0},
        {Kind::Message, c, true, WM_USER + 1, 2, -3, (WM_USER + 1) * 1000 + 17},
        {Kind::Message, d, false, WM_USER + 9, 4, 5, 0},
        {Kind::Destroy, p, true, 0, 0, 0, 0},
        {Kind::Destroy, c, true, 0, 0, 0, 0},
        {Kind::IsWindowTest, nullptr, false, 0, 0, 0, 0},
    };
    ASSERT_EQ(events.size(), expected.size());
    // Each recorded event also reached the observer, and no other event did.
    EXPECT_EQ(seenWhileRunning, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].window, expected[i].window);
        EXPECT_EQ(events[i].exists, expected[i].exists);
        // Only message events carry parameters and an answer, so only those are compared.
        if (expected[i].kind == Kind::Message) {
            EXPECT_EQ(events[i].message, expected[i].message);
            EXPECT_EQ(events[i].wParam, expected[i].wParam);
            EXPECT_EQ(events[i].lParam, expected[i].lParam);
            EXPECT_EQ(events[i].answer, expected[i].answer);
        }
    }

    // A new trace starts empty.
    win::StartTrace();
    EXPECT_TRUE(win::StopTrace().empty());
}

TEST(Trace, ObserverSeesAMessageWhileItsParameterIsStillValid) {
    ProbeWindow window(nullptr);
    std::string seen;
    win::StartTrace([&](const win::TraceEvent& event) {
        // lParam is read as a C string, which is only valid while the sender's buffer lives.
        if (event.kind == win::TraceEvent::Kind::Message) seen = reinterpret_cast<const char*>(event.lParam);
    });
    {
        const std::string path = "capture.avi";
        // path ends with this block, so the capture can only succeed if the observer ran during
        // SendMessageA.
        SendMessageA(window.Handle(), WM_USER + 20, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }
    win::StopTrace();
    EXPECT_EQ(seen, "capture.avi");
    DestroyWindow(window.Handle());
}

}  // namespace

// A role given to a widget is what Qt's lookup answers, and its interface goes
// with the widget: the live picture is made and freed at every open and close.
TEST(AccessibleRole, AnsweredForTheWidgetAndFreedWithIt) {
    auto widget = std::make_unique<QWidget>();
    win::SetAccessibleRole(*widget, QAccessible::Graphic);
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget.get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->role(), QAccessible::Graphic);
    const QAccessible::Id id = QAccessible::uniqueId(shown);
    // Deleting the widget must also delete its interface, so the id no longer resolves.
    widget.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}
