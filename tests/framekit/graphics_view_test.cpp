// Headless views on the software device: the fit, positions and hit tests, the overlays, the
// preview scale, rendering the scene into the front buffer and a resize taken over at the next
// render.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/d3d11/graphics-view-d3d11.h"
#include "graphics_fixture.h"

namespace fktest {
namespace {

class ViewTest : public GraphicsTest {
protected:
    // A null window handle makes a headless view; margin and multisample go straight to
    // create_view.
    GraphicsViewD3D11* make_view(uint32_t w, uint32_t h, uint32_t margin = 0, uint32_t multisample = 0) {
        return static_cast<GraphicsViewD3D11*>(dev().create_view(nullptr, w, h, margin, multisample));
    }
    void TearDown() override { GraphicsTest::TearDown(); }
};

TEST_F(ViewTest, FitsTheSceneIntoTheViewWithItsMargin) {
    struct Case {
        uint32_t scene_w, scene_h, view_w, view_h, margin;
        float draw_w, draw_h;
    };
    // The margin is taken once from each dimension, and the fitted size is rounded to the nearest
    // pixel. With a 1920 x 1080 scene in 1000 x 500, height limits: 1920 * 500 / 1080 ≈ 888.9,
    // giving 889. With margin 20, the 980 x 480 box gives 1920 * 480 / 1080 ≈ 853.3, giving 853.
    // In 500 x 1000, width limits: 1080 * 500 / 1920 = 281.25, giving 281.
    const Case cases[] = {
        {1920, 1080, 1000, 500, 0, 889, 500},
        {1920, 1080, 1000, 500, 20, 853, 480},
        {1920, 1080, 500, 1000, 0, 500, 281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin);
        Held<GraphicsViewD3D11> view(make_view(c.view_w, c.view_h, c.margin));
        Held<GraphicsScene> scene(dev().create_scene(c.scene_w, c.scene_h, 0));
        view->set_scene(scene.get());
        EXPECT_EQ(view->draw_width(), c.draw_w);
        EXPECT_EQ(view->draw_height(), c.draw_h);
        EXPECT_FLOAT_EQ(view->scene_scale(), c.draw_w / c.scene_w);
        // The view is destroyed through the device before its Held wrapper releases it.
        dev().destroy_view(view.get());
    }
}

TEST_F(ViewTest, PositionsAndHitTests) {
    Held<GraphicsViewD3D11> view(make_view(400, 200));
    Held<GraphicsScene> scene(dev().create_scene(800, 400, 0));
    // Scene coordinates are measured from the view centre (200, 100), with y growing upward. For
    // view (300, 50): x = (300 - 200) / 0.5 = 200 and y = (100 - 50) / 0.5 = 100.
    view->set_scene(scene.get());  // scene scale 0.5
    float sx, sy;
    view->to_scene(300, 50, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, 200);
    EXPECT_FLOAT_EQ(sy, 100);
    // At preview scale 0, to_scene returns the view coordinates unchanged.
    view->preview_scale = 0;
    view->to_scene(300, 50, &sx, &sy);
    EXPECT_EQ(sx, 300);
    EXPECT_EQ(sy, 50);
    view->preview_scale = 1;

    Held<GraphicsTexItem> low(dev().create_tex_item(200, 200)), high(dev().create_tex_item(200, 200));
    Held<GraphicsTexItem> bar(dev().create_tex_item(100, 10));
    high->z_value = 3;
    scene->add_item(high.get());
    scene->add_item(low.get());
    // Without this render the z order would not be sorted, and low, added last, could be found
    // instead of high, which has z 3.
    scene->render(1);  // the z sort
    // item_at hands over a reference of its own, released here.
    GraphicsItem* hit = view->item_at(200, 100);
    EXPECT_EQ(hit, high.get());
    GraphicsCountObject::Release(&hit);
    GraphicsItem* none = view->item_at(395, 5);
    EXPECT_EQ(none, nullptr);

    // A 100 x 10 bar turned by a quarter turn at (200, 0) in scene coordinates.
    scene->remove_item(low.get());
    scene->remove_item(high.get());
    bar->x = 200;
    bar->angle = static_cast<float>(M_PI / 2);
    scene->add_item(bar.get());
    // View (300, 80) maps to scene (200, 40), which lies along the turned bar's long side. View
    // (320, 100) maps to scene (240, 0), which lies across it.
    GraphicsItem* along = view->item_at(300, 100 - 20);  // scene (200, 40)
    EXPECT_EQ(along, bar.get());
    GraphicsCountObject::Release(&along);
    GraphicsItem* across = view->item_at(300 + 20, 100);  // scene (240, 0)
    EXPECT_EQ(across, nullptr);
    dev().destroy_view(view.get());
}

TEST_F(ViewTest, MultiselectRectangleAndBaseLines) {
    Held<GraphicsViewD3D11> view(make_view(300, 200));
    for (int i = 0; i < GraphicsView::kOverlays; ++i)
        EXPECT_FALSE(view->overlay(i)->visible);
    // The rectangle runs from x -10 to 10 and from y -10 to 20. Overlay 2 is the fill, centred at
    // (0, 5) and 20 x 30. Overlays 3 to 6 are the edges, each 2 thick and each 2 longer than the
    // side it borders: 32 and 22.
    view->show_multiselect_rect(-10, -10, 10, 20);
    struct Expect {
        float x, y, w, h;
    };
    const Expect expected[] = {{0, 5, 20, 30}, {-10, 5, 2, 32}, {0, -10, 22, 2}, {10, 5, 2, 32}, {0, 20, 22, 2}};
    for (int i = 0; i < 5; ++i) {
        GraphicsColorItem* item = view->overlay(2 + i);
        EXPECT_TRUE(item->visible);
        EXPECT_EQ(item->x, expected[i].x) << i;
        EXPECT_EQ(item->y, expected[i].y) << i;
        EXPECT_EQ(item->width, expected[i].w) << i;
        EXPECT_EQ(item->height, expected[i].h) << i;
    }
    view->hide_multiselect_rect();
    for (int i = 2; i < GraphicsView::kOverlays; ++i)
        EXPECT_FALSE(view->overlay(i)->visible);
    // The horizontal base line is overlay 0 and spans the full view width of 300.
    view->show_horizontal_base_line(7);
    EXPECT_TRUE(view->overlay(0)->visible);
    EXPECT_EQ(view->overlay(0)->y, 7);
    EXPECT_EQ(view->overlay(0)->width, 300);
    view->hide_horizontal_base_line();
    EXPECT_FALSE(view->overlay(0)->visible);
    dev().destroy_view(view.get());
}

TEST_F(ViewTest, RendersTheSceneCentredAndTakesOverAResizeAtTheNextRender) {
    Held<GraphicsViewD3D11> view(make_view(40, 20, 0, 1));
    EXPECT_EQ(view->sample_count(), 1u);  // four samples fall back to one
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    // A background of 0.5 reads back as 128.
    std::copy(grey, grey + 4, view->background_color);
    Held<GraphicsScene> scene(dev().create_scene(20, 20, 0));
    Held<GraphicsTexItem> item(dev().create_tex_item(20, 20));
    const auto white = Solid(20, 20, {255, 255, 255, 255});
    // The row pitch is 20 * 4 = 80 bytes.
    item->set_pixel(white.data(), 80);
    scene->add_item(item.get());
    view->set_scene(scene.get());
    view->render(1, false);
    uint32_t pitch = 0;
    std::vector<uint8_t> front = view->swap_chain()->ReadFront(&pitch);
    // 40 pixels * 4 bytes = 160 per row.
    ASSERT_EQ(pitch, 160u);
    // The 20 x 20 scene fits the 40 x 20 view at scale 1 and is centred, so columns 10 to 29 are
    // white and columns 9 and 30 show the background.
    EXPECT_EQ(PixelAt(front, 40, 20, 10), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(front, 40, 9, 10), (Rgba{128, 128, 128, 255}));
    EXPECT_EQ(PixelAt(front, 40, 10, 10), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(front, 40, 30, 10), (Rgba{128, 128, 128, 255}));

    // The resize is only recorded: width() still reports 40 until the next render takes it over.
    view->resize(20, 40);
    EXPECT_EQ(view->width(), 40u);
    view->render(2, false);
    EXPECT_EQ(view->width(), 20u);
    front = view->swap_chain()->ReadFront(&pitch);
    ASSERT_EQ(pitch, 80u);
    ASSERT_EQ(front.size(), 80u * 40);
    // The 20 x 40 view now holds the scene centred vertically, in rows 10 to 29, so row 5 is
    // background and row 20 is white.
    EXPECT_EQ(PixelAt(front, 20, 10, 5), (Rgba{128, 128, 128, 255}));
    EXPECT_EQ(PixelAt(front, 20, 10, 20), (Rgba{255, 255, 255, 255}));
    dev().destroy_view(view.get());
}

}  // namespace
}  // namespace fktest
