/*
 * Sorts a point in a window of a given size into a resize border, the caption or the client area,
 * returned as an HT code. It also maps border codes to Qt edges. hitTest tests corners before
 * single edges, then the caption band. The caller can reject caption points through isCaption.
 */
#include "ui/frameless/hittest.h"

namespace frameless {

int hitTest(const QPoint &p, const QSize &size, const QMargins &margins, int titleHeight, bool maximized,
            const std::function<bool(const QPoint &)> &isCaption)
{
    const int x = p.x(), y = p.y();
    const int w = size.width(), h = size.height();
    // A zero margin turns that edge off. Each band includes both ends, so a left margin of 5
    // covers x from 0 to 5, six columns.
    const bool left = margins.left() != 0 && 0 <= x && x <= margins.left();
    const bool right = margins.right() != 0 && w - margins.right() <= x && x <= w;
    const bool top = margins.top() != 0 && 0 <= y && y <= margins.top();
    // The right and bottom bands reach x == w and y == h, one past the last pixel.
    const bool bottom = margins.bottom() != 0 && h - margins.bottom() <= y && y <= h;

    // A maximised window has no resize borders; such points fall through to the caption or client
    // test.
    if (!maximized) {
        // Corners come first: in a 400x300 window with margins of 5, the point (2, 298) is both
        // left and bottom and returns HTBOTTOMLEFT, not HTLEFT.
        if (left && top)
            return HTTOPLEFT;
        if (left && bottom)
            return HTBOTTOMLEFT;
        if (right && top)
            return HTTOPRIGHT;
        if (right && bottom)
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (top)
            return HTTOP;
        if (right)
            return HTRIGHT;
        if (bottom)
            return HTBOTTOM;
    }
    // y = 0 is never caption, so the top row is client when maximised or when there is no top
    // margin. A null isCaption accepts every point in the band.
    if (0 < y && y < titleHeight && (!isCaption || isCaption(p)))
        return HTCAPTION;
    return HTCLIENT;
}

Qt::Edges edgesOf(int code)
{
    switch (code) {
    case HTLEFT:
        return Qt::LeftEdge;
    case HTRIGHT:
        return Qt::RightEdge;
    case HTTOP:
        return Qt::TopEdge;
    case HTBOTTOM:
        return Qt::BottomEdge;
    case HTTOPLEFT:
        return Qt::TopEdge | Qt::LeftEdge;
    case HTTOPRIGHT:
        return Qt::TopEdge | Qt::RightEdge;
    case HTBOTTOMLEFT:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HTBOTTOMRIGHT:
        return Qt::BottomEdge | Qt::RightEdge;
    default:
        return {};
    }
}

bool isBorder(int code)
{
    // Any code from HTLEFT through HTBOTTOMRIGHT counts as a border; windowEvent hands only such
    // codes to edgesOf.
    return code >= HTLEFT && code <= HTBOTTOMRIGHT;
}

} // namespace frameless
