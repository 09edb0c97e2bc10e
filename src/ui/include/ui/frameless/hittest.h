#pragma once
// Where a point of a frameless window lies: client area, caption (drag band) or one of the
// resize borders. A pure function, so that the kit's region rules are tested without a window
// system; the codes are the native non-client codes the design was written against.

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <Qt>

#include <functional>

namespace frameless {

enum HitCode {
    HTCLIENT = 1,
    HTCAPTION = 2,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};

// p is relative to the window's top-left corner, size the window's. A margin of 0 switches its
// border off; border bands are inclusive on both sides and apply only to a window that is not
// maximised. The caption band is 0 < y < titleHeight (strict) where isCaption holds.
int hitTest(const QPoint &p, const QSize &size, const QMargins &margins, int titleHeight, bool maximized,
            const std::function<bool(const QPoint &)> &isCaption);

// The window edges a border code resizes; none for client and caption.
Qt::Edges edgesOf(int code);

bool isBorder(int code);

} // namespace frameless
