// Text typed by a user or sent by the service (names, briefs, paths) is shown as it is: a name
// like "<b>x</b> &amp;" is those characters, never bold text and an "&". Labels showing such
// text are set to Qt::PlainText; tool tips, which Qt reads as markup whenever they look like
// it, are given through plainToolTip.
#pragma once

#include <QString>
#include <QTextDocument>

namespace uitext {

// The tool tip that shows text exactly. Qt reads a tool tip as markup only when it looks like
// markup (Qt::mightBeRichText); such a text is escaped and marked as rich text, so that the
// escapes are read back into the characters. Spaces and line breaks stay as they are. Any
// other text is its own tool tip.
inline QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace uitext
