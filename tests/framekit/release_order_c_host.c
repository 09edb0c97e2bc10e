/* A plain-C host that destroys the graphics device while it still holds objects of every kind,
 * then releases them, in two different orders. Built once against the shared engine and once
 * with the engine and the host under AddressSanitizer, where a release that touched the gone
 * device would stop the program.
 * Usage: release_order_c_host <shader folder>. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "release_order_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                      \
        }                                                                                    \
    } while (0)

struct held {
    GraphicsScene* scene;
    GraphicsTexture* texture;
    GraphicsTexItem* tex_item;
    GraphicsTransItem* trans_item;
    GraphicsFilter* filter;
};

static void make_all(const char* shaders, struct held* h) {
    static unsigned char pixels[8 * 8 * 4];
    fk_graphics_info info;
    memset(&info, 0, sizeof info);
    memset(pixels, 200, sizeof pixels);
    info.shader_path = shaders;
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);
    h->scene = fk_create_graphics_scene(64, 48, false);
    h->texture = fk_create_graphics_texture(8, 8, pixels, 8 * 4);
    h->tex_item = fk_create_graphics_tex_item(8, 8);
    h->trans_item = fk_create_graphics_trans_item(8, 8);
    h->filter = fk_create_graphics_filter("color");
    CHECK(h->scene && h->texture && h->tex_item && h->trans_item && h->filter);
    /* Tie them together as a host does: the item shows the texture through the filter in the scene. */
    fk_grpahics_item_set_filter(h->tex_item, h->filter);
    fk_graphics_item_update_tex(h->tex_item, h->texture);
    fk_graphics_scene_add_item(h->scene, (GraphicsItem*)h->tex_item);
    fk_graphics_scene_add_item(h->scene, (GraphicsItem*)h->trans_item);
    fk_graphics_draw();
    fk_graphics_draw();
}

static void check_all_null(const struct held* h) {
    CHECK(!h->scene && !h->texture && !h->tex_item && !h->trans_item && !h->filter);
}

int main(int argc, char** argv) {
    struct held h;
    if (argc < 2) {
        fprintf(stderr, "usage: release_order_c_host <shader folder>\n");
        return 2;
    }

    /* Containers first, the things they hold after. */
    make_all(argv[1], &h);
    fk_destroy_graphics();
    fk_graphics_scene_release_ref(&h.scene);
    fk_graphics_item_release_ref((GraphicsItem**)&h.trans_item);
    fk_graphics_item_release_ref((GraphicsItem**)&h.tex_item);
    fk_graphics_texture_release_ref(&h.texture);
    fk_graphics_filter_release_ref(&h.filter);
    check_all_null(&h);

    /* The held things first, the containers last; the engine starts again in between. */
    make_all(argv[1], &h);
    fk_destroy_graphics();
    fk_graphics_filter_release_ref(&h.filter);
    fk_graphics_texture_release_ref(&h.texture);
    fk_graphics_item_release_ref((GraphicsItem**)&h.tex_item);
    fk_graphics_item_release_ref((GraphicsItem**)&h.trans_item);
    fk_graphics_scene_release_ref(&h.scene);
    check_all_null(&h);

    /* A device made after all that works as a first one does. */
    make_all(argv[1], &h);
    fk_graphics_filter_release_ref(&h.filter);
    fk_graphics_texture_release_ref(&h.texture);
    fk_graphics_item_release_ref((GraphicsItem**)&h.tex_item);
    fk_graphics_item_release_ref((GraphicsItem**)&h.trans_item);
    fk_graphics_scene_release_ref(&h.scene);
    fk_destroy_graphics();

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
