// Render jobs read the scene back: direct and queued modes, resampling to an output size, a
// scene size change, and injected surface and map failures (every frame still gives one
// delivery with its pair).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/d3d11/graphics-scene-d3d11.h"
#include "graphics_fixture.h"

namespace fktest {
namespace {

// Records one read_back call: the frame's pair, the delivered size and the copied rows.
struct Delivery {
    int32_t first, second;
    uint32_t width, height;
    std::vector<uint8_t> pixels;  // tightly packed rows; empty for an empty delivery
};

// Feeds frames to a render job through next_frame and records what read_back hands back; the
// render info points at this object through its user field.
struct Job {
    int frames = 0;
    int next = 0;
    int32_t base = 0;
    bool fail_flush = false;  // the flush's surface query fails
    std::vector<Delivery> got;
    std::vector<size_t> delivered_at_frame;  // deliveries so far when each next_frame was asked

    // Logs the delivery count before deciding, so each entry shows how many frames were delivered
    // before that frame was asked for. It returns false once frames have been given, which ends
    // the job. Pairs are base+n and its negation: with base 100, the second frame gets 102 and
    // -102.
    static bool Next(int32_t* pair, void* user) {
        auto* job = static_cast<Job*>(user);
        job->delivered_at_frame.push_back(job->got.size());
        if (job->next == job->frames) {
            // The failure is armed only on the final ask, so just the flush that follows sees it
            // and the earlier frames do not.
            if (job->fail_flush)
                swgfx::InjectSurfaceFailure(swgfx::kFail, 1);
            return false;
        }
        ++job->next;
        pair[0] = job->base + job->next;
        pair[1] = -(job->base + job->next);
        return true;
    }
    static void ReadBack(const unsigned char* data, unsigned int pitch, unsigned int w, unsigned int h, int first,
                         int second, void* user) {
        // A null data pointer leaves pixels empty, which marks an empty delivery while the pair is
        // still recorded.
        Delivery d{first, second, w, h, {}};
        for (uint32_t y = 0; data && y < h; ++y)
            d.pixels.insert(d.pixels.end(), data + size_t(y) * pitch, data + size_t(y) * pitch + size_t(w) * 4);
        static_cast<Job*>(user)->got.push_back(std::move(d));
    }
    // A zero width and height make the output the scene's own size, and a queue limit of 0 means
    // no limit, as the tests below rely on.
    fk_render_scene_info info(uint32_t w = 0, uint32_t h = 0, bool queued = false, uint32_t limit = 0) {
        fk_render_scene_info i{};
        i.width = w;
        i.height = h;
        i.queued_read_back = queued;
        i.queue_limit = limit;
        i.next_frame = &Job::Next;
        i.read_back = &Job::ReadBack;
        i.user = this;
        return i;
    }
    // Checks that every delivery kept its pair together (second is always -first) and returns the
    // firsts in delivery order.
    std::vector<int32_t> firsts() const {
        std::vector<int32_t> out;
        for (const Delivery& d : got) {
            EXPECT_EQ(d.second, -d.first);
            out.push_back(d.first);
        }
        return out;
    }
};

class ReadBackTest : public GraphicsTest {
protected:
    GraphicsScene* scene_with(uint32_t w, uint32_t h, Rgba c) {
        GraphicsScene* scene = dev().create_scene(w, h, 0);
        GraphicsTexItem* item = dev().create_tex_item(w, h);
        const auto pixels = Solid(w, h, c);
        item->set_pixel(pixels.data(), int(w * 4));
        scene->add_item(item);
        return scene;
    }
    // The job is reached through info.user, and the tests expect the whole job, flush included, to
    // be finished when draw_frame returns.
    void run(GraphicsScene* scene, Job&, const fk_render_scene_info& info) {
        dev().start_render_scene(scene, info);
        dev().draw_frame();
    }
    // Clears both injected failures so one that a test armed but never used cannot reach the next
    // test.
    void TearDown() override {
        swgfx::InjectSurfaceFailure(swgfx::kOk);
        swgfx::InjectSurfaceMapFailure(swgfx::kOk);
        GraphicsTest::TearDown();
    }
};

TEST_F(ReadBackTest, DirectModeWithOutputSizeZeroReadsTheSceneItself) {
    Held<GraphicsScene> scene(scene_with(6, 4, {10, 200, 30, 255}));
    Job job;
    job.frames = 3;
    run(scene.get(), job, job.info());
    ASSERT_EQ(job.firsts(), (std::vector<int32_t>{1, 2, 3}));
    for (const Delivery& d : job.got) {
        EXPECT_EQ(d.width, 6u);
        EXPECT_EQ(d.height, 4u);
        EXPECT_EQ(d.pixels, Solid(6, 4, {10, 200, 30, 255}));
    }
    // Each frame is delivered before the next one is asked for.
    EXPECT_EQ(job.delivered_at_frame, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(ReadBackTest, OutputSizeWithKeepAspectScalesOntoOpaqueBlack) {
    Held<GraphicsScene> scene(scene_with(320, 240, {255, 255, 255, 255}));
    Job job;
    job.frames = 1;
    fk_render_scene_info info = job.info(1280, 720);
    info.keep_aspect = true;
    run(scene.get(), job, info);
    ASSERT_EQ(job.got.size(), 1u);
    const Delivery& d = job.got[0];
    ASSERT_EQ(d.width, 1280u);
    ASSERT_EQ(d.height, 720u);
    // 4:3 in 16:9: a 960-wide picture between two 160-wide bars.
    EXPECT_EQ(PixelAt(d.pixels, 1280, 0, 360), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(d.pixels, 1280, 159, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(d.pixels, 1280, 160, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(d.pixels, 1280, 1119, 719), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(d.pixels, 1280, 1120, 719), (Rgba{0, 0, 0, 255}));
}

TEST_F(ReadBackTest, QueuedModesKeepOrderAndPairsAndFlushDeliversTheRest) {
    // Runs once with a limit of 3 and once with no limit. The results match because nothing waits
    // when copies finish at once.
    for (uint32_t limit : {3u, 0u}) {
        SCOPED_TRACE(limit);
        Held<GraphicsScene> scene(scene_with(4, 4, {1, 2, 3, 255}));
        Job job;
        job.frames = 6;
        run(scene.get(), job, job.info(0, 0, true, limit));
        ASSERT_EQ(job.firsts(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
        for (const Delivery& d : job.got)
            EXPECT_EQ(d.pixels, Solid(4, 4, {1, 2, 3, 255}));
        // The software device's copies are complete at once: each frame drains the one before,
        // and the flush delivers the last.
        EXPECT_EQ(job.delivered_at_frame, (std::vector<size_t>{0, 0, 1, 2, 3, 4, 5}));
    }
}

TEST_F(ReadBackTest, PendingCopiesWaitUpToTheQueueLimitAndTheFlushDeliversTheRest) {
    // Every copy stays pending: a limit of 3 delivers the oldest frame once three wait, no limit
    // delivers nothing before the flush; order and pairs are kept either way.
    const struct {
        uint32_t limit;
        std::vector<size_t> delivered_at_frame;
    } cases[] = {
        {3u, {0, 0, 0, 0, 1, 2, 3}},
        {0u, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        Held<GraphicsScene> scene(scene_with(4, 4, {1, 2, 3, 255}));
        Job job;
        job.frames = 6;
        // Set only around this run so that the following case and other tests see copies complete
        // at once.
        swgfx::InjectQueryPending(1000);
        run(scene.get(), job, job.info(0, 0, true, c.limit));
        swgfx::InjectQueryPending(0);
        ASSERT_EQ(job.firsts(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
        for (const Delivery& d : job.got)
            EXPECT_EQ(d.pixels, Solid(4, 4, {1, 2, 3, 255}));
        EXPECT_EQ(job.delivered_at_frame, c.delivered_at_frame);
    }
}

TEST_F(ReadBackTest, ASceneSizeChangeRecreatesTheStagingTexture) {
    // Both scenes run in turn on the same device, so the second read back must not reuse a staging
    // texture sized 4x2.
    Held<GraphicsScene> small(scene_with(4, 2, {9, 9, 9, 255})), large(scene_with(8, 6, {7, 7, 7, 255}));
    Job first, second;
    first.frames = second.frames = 1;
    run(small.get(), first, first.info());
    run(large.get(), second, second.info());
    ASSERT_EQ(first.got.size(), 1u);
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(first.got[0].pixels, Solid(4, 2, {9, 9, 9, 255}));
    EXPECT_EQ(second.got[0].width, 8u);
    EXPECT_EQ(second.got[0].pixels, Solid(8, 6, {7, 7, 7, 255}));
}

TEST_F(ReadBackTest, InjectedFailuresStillGiveOneDeliveryPerFrame) {
    struct Case {
        const char* name;
        bool queued;
        bool surface;  // else the map fails
    };
    // Every case arms two failures, so frames 1 and 2 come back empty and frames 3 and 4 come back
    // whole, in both direct and queued mode.
    for (const Case& c : {Case{"direct map", false, false}, Case{"direct surface", false, true},
                          Case{"queued map", true, false}, Case{"queued surface", true, true}}) {
        SCOPED_TRACE(c.name);
        Held<GraphicsScene> scene(scene_with(4, 4, {5, 6, 7, 255}));
        Job job;
        job.frames = 4;
        if (c.surface)
            swgfx::InjectSurfaceFailure(swgfx::kFail, 2);
        else
            swgfx::InjectSurfaceMapFailure(swgfx::kFail, 2);
        run(scene.get(), job, job.info(0, 0, c.queued, 3));
        ASSERT_EQ(job.firsts(), (std::vector<int32_t>{1, 2, 3, 4}));
        // An empty delivery still carries its pair, as the firsts() check above shows.
        EXPECT_TRUE(job.got[0].pixels.empty());
        EXPECT_TRUE(job.got[1].pixels.empty());
        EXPECT_EQ(job.got[2].pixels, Solid(4, 4, {5, 6, 7, 255}));
        EXPECT_EQ(job.got[3].pixels, Solid(4, 4, {5, 6, 7, 255}));
    }
}

TEST_F(ReadBackTest, AFailedFlushEntryNeverReachesTheNextJob) {
    Held<GraphicsScene> scene(scene_with(4, 4, {5, 6, 7, 255}));
    Job first, second;
    first.frames = 2;
    second.frames = 2;
    second.base = 100;
    // The last frame's entry is read only by the flush, whose surface then fails.
    first.fail_flush = true;
    // Queued with a limit of 3, frame 1 is drained when frame 2 is drawn, and frame 2 is left to
    // the flush.
    run(scene.get(), first, first.info(0, 0, true, 3));
    ASSERT_EQ(first.firsts(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(first.got[0].pixels.empty());
    EXPECT_TRUE(first.got[1].pixels.empty());
    // Runs on the same scene right after the failed flush. Base 100 makes any stale pair from the
    // first job (1 or 2) show up in firsts().
    run(scene.get(), second, second.info(0, 0, true, 3));
    EXPECT_EQ(second.firsts(), (std::vector<int32_t>{101, 102}));
}

}  // namespace
}  // namespace fktest
