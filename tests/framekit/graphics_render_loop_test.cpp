// The render loop's pacing, frame numbers and render jobs, checked through a scripted clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/graphics-device.h"
#include "graphics/graphics-exception.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-scene.h"
#include "graphics/graphics-view.h"
#include "runtime/runtime.h"

namespace {

// kMs is one millisecond in the clock's nanoseconds, and kStart is 1000 ms, so every expected
// deadline below reads as kStart plus a whole number of kMs.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kStart = 1000 * kMs;

// Time moves only when the loop sleeps or a view says that rendering took a while.
class ScriptedClock : public RenderClock {
public:
    // The scripted time advances only through sleep_until_ns or through a test callback that adds
    // to `now`.
    uint64_t now_ns() override { return now; }
    // Every requested deadline is recorded, even one already passed, so a test can compare the
    // exact sequence. The clock jumps forward to the deadline but never moves back.
    void sleep_until_ns(uint64_t deadline) override {
        sleeps.push_back(deadline);
        if (deadline > now)
            now = deadline;
    }
    uint64_t now = kStart;
    std::vector<uint64_t> sleeps;
};

// A device with nothing to create: the loop, tick and jobs are the base class's own.
class LoopDevice : public GraphicsDevice {
public:
    // Every factory returns nullptr because these tests create nothing through the device. Views
    // are listed directly with add_view.
    GraphicsView* create_view(void*, uint32_t, uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void destroy_view(GraphicsView*) override {}
    GraphicsScene* create_scene(uint32_t, uint32_t, uint32_t) override { return nullptr; }
    GraphicsTexItem* create_tex_item(uint32_t, uint32_t) override { return nullptr; }
    GraphicsColorItem* create_color_item() override { return nullptr; }
    GraphicsTransItem* create_trans_item(uint32_t, uint32_t) override { return nullptr; }
    GraphicsScreenDuplicator* create_duplicator(void*) override { return nullptr; }
    GraphicsTexture* create_texture(uint32_t, uint32_t, const uint8_t*, uint32_t, int) override { return nullptr; }
    GraphicsWinrtCapturer* create_winrt_capturer(void*) override { return nullptr; }
    GraphicsFilter* create_filter(const char*) override { return nullptr; }
    // Pairs are kept in call order, so a job test can compare them with the pairs its next_frame
    // callback produced.
    void read_back(int32_t first, int32_t second) override { read_backs.emplace_back(first, second); }
    // This counts flushes. The job tests expect exactly one per finished job, even one that
    // renders no frame.
    void flush_output() override { ++flushes; }

    // The tests declare their Counted views after the device, so those holders are destroyed
    // first. The list's references are then the last ones, and they are dropped here.
    ~LoopDevice() override { clear_views(); }
    // This exposes the protected list_view. Per the RefCount checks below, the list takes its own
    // reference to the view.
    void add_view(GraphicsView* view) { list_view(view); }
    // The loop on the calling thread; a view ends it by calling Join, which only signals the
    // stop event while no thread is held.
    void RunHere() { Run(); }

    std::vector<std::pair<int32_t, int32_t>> read_backs;
    int flushes = 0;
};

// This scene records the frame numbers given to tick and render and counts stop_output calls. It
// draws nothing.
class RecordingScene : public GraphicsScene {
public:
    RecordingScene() : GraphicsScene(16, 16) {}
    void tick(uint64_t frame) override { ticks.push_back(frame); }
    void render(uint64_t frame) override { renders.push_back(frame); }
    void stop_output() override { ++stops; }
    std::vector<uint64_t> ticks, renders;
    int stops = 0;
};

class RecordingView : public GraphicsView {
public:
    // on_render is optional. Without it the view only records.
    explicit RecordingView(std::function<void(uint64_t, bool)> on_render = nullptr)
        : on_render_(std::move(on_render)) {}
    // The frame and flag are recorded before the callback runs, so a callback that calls Join
    // still has its own frame counted.
    void render(uint64_t frame, bool job_flag) override {
        frames.push_back(frame);
        jobs.push_back(job_flag);
        if (on_render_)
            on_render_(frame, job_flag);
    }
    std::vector<uint64_t> frames;
    std::vector<bool> jobs;

private:
    std::function<void(uint64_t, bool)> on_render_;
};

// Counted holds one reference for the scope of a test. It constructs T, takes one AddRef and gives
// it back in the destructor. The tests read RefCount() as 1 while only this holder owns the
// object.
template <typename T>
struct Counted {
    template <typename... Args>
    explicit Counted(Args&&... args) : p(new T(std::forward<Args>(args)...)) {
        p->AddRef();
    }
    ~Counted() { GraphicsCountObject::Release(&p); }
    T* operator->() { return p; }
    T* p;
};

// In each case the view's callback adds 1 ms per render, switches to 50 fps during frame change_at
// and calls Join during frame 5. The expected deadlines come from the clock values this produces.
TEST(RenderLoopTest, FramesCountFromOneAndKeepTheirDeadlines) {
    struct Case {
        const char* what;
        int initial_fps;
        uint64_t change_at;  // frame during which the rate changes to 50 (0: never)
        std::vector<uint64_t> sleeps;
    };
    // For the second case: frame 3's callback leaves the clock at kStart+81 and sets 50 fps. No
    // deadline is recorded for that frame, and kStart+81 becomes the new base. The next deadlines
    // are then kStart+81+20 = +101 and kStart+101+20 = +121, 1000/50 ms apart.
    const Case cases[] = {
        // Each render takes 1 ms; deadlines stay on the 40 ms grid of the first base.
        {"25 fps",
         25,
         0,
         {kStart + 40 * kMs, kStart + 80 * kMs, kStart + 120 * kMs, kStart + 160 * kMs, kStart + 200 * kMs}},
        // The frame of the change does not wait; later ones are 20 ms apart from the new base.
        {"25 to 50 fps", 25, 3, {kStart + 40 * kMs, kStart + 80 * kMs, kStart + 101 * kMs, kStart + 121 * kMs}},
        // A stored 0 never equals the rate in use (1): every frame re-bases, none waits.
        {"0 fps", 0, 0, {}},
    };
    for (const Case& c : cases) {
        ScriptedClock clock;
        LoopDevice device;
        device.set_clock(&clock);
        // The rate is set before the loop starts. The third case stores 0.
        device.reset_fps(c.initial_fps);
        // The callback runs inside the loop on this thread, so it can change the rate or end the
        // loop directly.
        Counted<RecordingView> view([&](uint64_t frame, bool) {
            clock.now += kMs;
            if (frame == c.change_at)
                device.reset_fps(50);
            if (frame == 5)
                device.Join();
        });
        device.add_view(view.p);
        // RunHere returns only after frame 5's callback has called Join.
        device.RunHere();
        EXPECT_EQ(view->frames, (std::vector<uint64_t>{1, 2, 3, 4, 5})) << c.what;
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.what;
    }
}

// The clock moves only by sleeping here. A job is queued during the second render, and the loop is
// ended during the fourth.
TEST(RenderLoopTest, AfterAJobTheLoopStartsAgainAtOneWithoutWaiting) {
    ScriptedClock clock;
    LoopDevice device;
    device.set_clock(&clock);
    Counted<RecordingScene> scene;
    fk_render_scene_info info{};
    // next_frame refuses on its first call, so the job renders no frame. It still stops the
    // scene's output once, as the last check expects.
    info.next_frame = [](int32_t*, void*) { return false; };
    int renders = 0;
    Counted<RecordingView> view([&](uint64_t frame, bool) {
        if (++renders == 2)
            device.start_render_scene(scene.p, info);
        if (renders == 4)
            device.Join();
    });
    device.add_view(view.p);
    device.RunHere();
    EXPECT_EQ(view->frames, (std::vector<uint64_t>{1, 2, 1, 2}));
    // Frames 1 and 2 wait; the job's tick re-bases without a wait; then 1 and 2 again.
    EXPECT_EQ(clock.sleeps,
              (std::vector<uint64_t>{kStart + 40 * kMs, kStart + 80 * kMs, kStart + 120 * kMs, kStart + 160 * kMs}));
    EXPECT_EQ(scene->stops, 1);
}

// JobScript answers true `frames` times, then false. calls counts every invocation, including the
// refusing one.
struct JobScript {
    int frames;
    int calls = 0;
    static bool Next(int32_t pair[2], void* user) {
        auto* self = static_cast<JobScript*>(user);
        // The call after the last frame returns false. With frames = 0 the very first call
        // refuses.
        if (self->calls++ == self->frames)
            return false;
        // The pair is kept between calls: the callback sees what it left.
        pair[0] += 1;
        // pair[1] becomes ten times the call count. With frames = 2 the true calls set 10 and then
        // 20, and the test expects the read_backs (0,10) and (1,20).
        pair[1] = self->calls * 10;
        return true;
    }
};

// A job queued with start_render_scene runs all its frames inside a single device tick. That tick
// returns false.
TEST(RenderLoopTest, RenderJobsRunTheirFramesAndEnd) {
    struct Case {
        const char* what;
        int frames;
        bool present_views;
        std::vector<uint64_t> view_frames;
    };
    const Case cases[] = {
        {"refused at once", 0, false, {}},
        {"two frames, views not presented", 2, false, {}},
        {"two frames presented", 2, true, {1, 2}},
    };
    for (const Case& c : cases) {
        LoopDevice device;
        Counted<RecordingScene> scene;
        Counted<RecordingView> view;
        device.add_view(view.p);
        JobScript script{c.frames};
        fk_render_scene_info info{};
        info.present_views = c.present_views;
        info.next_frame = &JobScript::Next;
        info.user = &script;
        device.start_render_scene(scene.p, info);
        // The pending job holds its own reference to the scene until the job ends, when the count
        // returns to 1.
        EXPECT_EQ(scene.p->RefCount(), 2) << c.what;
        // The job numbers its frames from 1 whatever frame number the tick receives. Here the tick
        // gets 7.
        EXPECT_FALSE(device.tick(7)) << c.what;
        std::vector<uint64_t> job_frames;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (int i = 1; i <= c.frames; ++i) {
            job_frames.push_back(i);
            pairs.emplace_back(i - 1, i * 10);
        }
        EXPECT_EQ(scene->ticks, job_frames) << c.what;
        EXPECT_EQ(scene->renders, job_frames) << c.what;
        EXPECT_EQ(device.read_backs, pairs) << c.what;
        // The output is flushed once and stopped once even when the job is refused at once.
        EXPECT_EQ(device.flushes, 1) << c.what;
        EXPECT_EQ(scene->stops, 1) << c.what;
        EXPECT_EQ(scene.p->RefCount(), 1) << c.what;
        // Views render job frames only when present_views is set, and every such render carries a
        // true job flag.
        EXPECT_EQ(view->frames, c.view_frames) << c.what;
        for (bool job : view->jobs)
            EXPECT_TRUE(job) << c.what;
        // The job is over: the next tick is an ordinary frame.
        EXPECT_TRUE(device.tick(8)) << c.what;
    }
}

// Queuing a second job replaces the first and releases its scene reference. A null scene leaves
// the pending job in place.
TEST(RenderLoopTest, OnlyTheLastPendingJobRunsAndANullSceneIsIgnored) {
    LoopDevice device;
    Counted<RecordingScene> first, second;
    JobScript script{1};
    fk_render_scene_info info{};
    info.next_frame = &JobScript::Next;
    info.user = &script;
    device.start_render_scene(first.p, info);
    device.start_render_scene(second.p, info);
    EXPECT_EQ(first.p->RefCount(), 1);
    device.start_render_scene(nullptr, info);
    EXPECT_FALSE(device.tick(1));
    EXPECT_TRUE(first->renders.empty());
    EXPECT_EQ(second->renders, (std::vector<uint64_t>{1}));
    EXPECT_EQ(second.p->RefCount(), 1);
    // With no job pending, a null scene queues nothing, so the tick is an ordinary frame.
    device.start_render_scene(nullptr, info);
    EXPECT_TRUE(device.tick(2));
}

TEST(RenderLoopTest, StopBeforeStartRendersNothing) {
    LoopDevice device;
    Counted<RecordingView> view;
    device.add_view(view.p);
    device.Join();  // signals the stop event; no thread is held yet
    // The loop thread finds the stop event already set and renders no frame. The Join after it
    // waits for that thread.
    device.Start();
    device.Join();
    EXPECT_TRUE(view->frames.empty());
}

// This is where CaptureLog stores lines. While it is null, lines are dropped.
std::vector<std::string>* g_logged = nullptr;

// The message is formatted into a fixed buffer, where vsnprintf truncates longer text. Only
// FK_LOG_ERROR lines are kept.
void CaptureLog(int level, const char* format, va_list args, void*) {
    char text[4096];
    vsnprintf(text, sizeof(text), format, args);
    if (g_logged && level == FK_LOG_ERROR)
        g_logged->push_back(text);
}

// The first view throws on every render. Each throw is logged once, and the next view still
// renders both frames.
TEST(RenderLoopTest, AViewThatThrowsIsLoggedAndTheOthersStillRender) {
    std::vector<std::string> logged;
    g_logged = &logged;
    fk_set_log_handle(CaptureLog, nullptr);
    {
        LoopDevice device;
        Counted<RecordingView> failing(
            [](uint64_t, bool) { throw HrException(__LINE__, "resize", fkhr::kInvalidArg); });
        Counted<RecordingView> next;
        device.add_view(failing.p);
        device.add_view(next.p);
        device.render_views(1, false);
        device.render_views(2, false);
        EXPECT_EQ(next->frames, (std::vector<uint64_t>{1, 2}));
        // A throwing view stays listed: the list still holds its reference.
        EXPECT_EQ(failing.p->RefCount(), 2);
    }
    fk_set_log_handle(fkrt::DefaultLogSink, nullptr);
    g_logged = nullptr;
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("0x80070057"), std::string::npos) << logged[0];
}

// An item that counts its ticks and draws; its tick throws while `failing` is set.
class TickingItem : public GraphicsItem {
public:
    TickingItem() : GraphicsItem(4, 4) {}
    void tick() override {
        ++ticks;
        if (failing)
            throw HrException(__LINE__, "tick", fkhr::kInvalidArg);
    }
    void draw() override { ++draws; }
    bool failing = false;
    int ticks = 0, draws = 0;
};

// The base scene's own tick and render, with nothing to output.
class PlainScene : public GraphicsScene {
public:
    PlainScene() : GraphicsScene(16, 16) {}
};

// An item whose tick throws is logged and not drawn in that frame. The other item ticks and draws
// normally.
TEST(RenderLoopTest, AnItemWhoseTickThrowsIsLoggedAndLeftOutOfThatFrameOnly) {
    std::vector<std::string> logged;
    g_logged = &logged;
    fk_set_log_handle(CaptureLog, nullptr);
    {
        Counted<PlainScene> scene;
        Counted<TickingItem> failing;
        Counted<TickingItem> next;
        failing->failing = true;
        scene->add_item(failing.p);
        scene->add_item(next.p);
        scene->tick(1);
        scene->render(1);
        EXPECT_EQ(failing->ticks, 1);
        EXPECT_EQ(failing->draws, 0);
        EXPECT_EQ(next->ticks, 1);
        EXPECT_EQ(next->draws, 1);
        // The next frame tries it again.
        failing->failing = false;
        scene->tick(2);
        scene->render(2);
        EXPECT_EQ(failing->ticks, 2);
        EXPECT_EQ(failing->draws, 1);
        EXPECT_EQ(next->draws, 2);
        // Both items are removed before the scene and the item holders go out of scope.
        scene->remove_item(failing.p);
        scene->remove_item(next.p);
    }
    fk_set_log_handle(fkrt::DefaultLogSink, nullptr);
    g_logged = nullptr;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("0x80070057"), std::string::npos) << logged[0];
}

class TestCapturer : public GraphicsWinrtCapturer {
public:
    GraphicsTexture* get_last_frame() override { return nullptr; }
};

// The device takes a reference when a capturer is added. A queued release keeps that reference
// until the next render_views has finished.
TEST(RenderLoopTest, ReleasedCapturersLeaveAtTheEndOfTheNextRenderPass) {
    LoopDevice device;
    Counted<TestCapturer> capturer;
    device.add_winrt_capturer(capturer.p);
    EXPECT_EQ(capturer.p->RefCount(), 2);
    device.queue_capturer_release(capturer.p);
    EXPECT_EQ(capturer.p->RefCount(), 2);
    device.render_views(1, false);
    EXPECT_EQ(capturer.p->RefCount(), 1);
}

// draw_frame numbers its frames from 1, as the loop does.
TEST(RenderLoopTest, SingleFramesCountFromOne) {
    LoopDevice device;
    Counted<RecordingView> view;
    device.add_view(view.p);
    device.draw_frame();
    device.draw_frame();
    EXPECT_EQ(view->frames, (std::vector<uint64_t>{1, 2}));
}

}  // namespace
