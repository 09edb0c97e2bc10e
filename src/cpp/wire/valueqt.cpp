/*
 * Gives bg::ValueQt its text forms and parses them back. A table of six geometry forms maps each
 * type to its bracketed kind name, its number count and whether it uses ints or doubles, and both
 * write and read look kinds up in it. Writing gives "[qstr:N]" plus the UTF-8 bytes for text, or
 * "[kind]label:number;..." for geometry. Reading clears the value, then tries "<variant>", then
 * "qstr:", then the geometry kinds, and hands the text to Value::read when the type is still Null.
 */
#include "wire/valueqt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bg {

namespace {

// Geometry forms are written into a 128-byte buffer: at most 127 characters.
const size_t kGeomBytes = 128;

// One row per geometry kind: integer selects n_ and "%d", otherwise f_ and "%lf".
struct GeomForm {
    const char *kind;
    int type;
    int count;    // numbers
    bool integer; // %d rather than %lf
};

const GeomForm kForms[] = {
    {"rectf", ValueQt::RectF, 4, false}, {"rect", ValueQt::Rect, 4, true},    {"pointf", ValueQt::PointF, 2, false},
    {"point", ValueQt::Point, 2, true},  {"sizef", ValueQt::SizeF, 2, false}, {"size", ValueQt::Size, 2, true},
};

const GeomForm *formOfType(int type)
{
    for (const auto &f : kForms)
        if (f.type == type)
            return &f;
    return nullptr;
}

const GeomForm *formOfKind(const std::string &kind)
{
    for (const auto &f : kForms)
        if (kind == f.kind)
            return &f;
    return nullptr;
}

const char *const kLabels4[] = {"x", "y", "w", "h"};
const char *const kLabelsPoint[] = {"x", "y"};
const char *const kLabelsSize[] = {"w", "h"};

// Any type that is not a rect or point gets the w,h labels, so callers first check formOfType.
const char *const *labelsOf(int type)
{
    if (type == ValueQt::RectF || type == ValueQt::Rect)
        return kLabels4;
    if (type == ValueQt::PointF || type == ValueQt::Point)
        return kLabelsPoint;
    return kLabelsSize;
}

// Scans "label:number;label:number..." where each label is any text up to a colon; every
// number must be there. The label buffer bounds a label at 127 bytes.
bool scanNumbers(const char *rest, const GeomForm &form, double *f, int *n)
{
    char label[128];
    const char *p = rest;
    for (int i = 0; i < form.count; ++i) {
        if (i > 0) {
            if (*p != ';')
                return false;
            ++p;
        }
        int used = 0;
        // A label must be non-empty and end in a colon; %n is reached only after the colon
        // matches, so used stays 0 without one.
        if (sscanf(p, "%127[^:]:%n", label, &used) < 1 || used == 0)
            return false;
        p += used;
        used = 0;
        if (form.integer) {
            // Labels are not checked against the expected ones, so "a:1;b:2" reads as a point
            // (1,2).
            if (sscanf(p, "%d%n", &n[i], &used) < 1)
                return false;
        } else {
            if (sscanf(p, "%lf%n", &f[i], &used) < 1)
                return false;
        }
        p += used;
    }
    // Text after the last number is ignored.
    return true;
}

} // namespace

ValueQt::ValueQt(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // "%s" stops at the first NUL, as the text's C form does.
    fast_set(static_cast<size_t>(utf8.size()) + 1, "%s", utf8.constData());
    type_ = QText;
}

ValueQt::ValueQt(const QRectF &r)
{
    type_ = RectF;
    f_[0] = r.x();
    f_[1] = r.y();
    f_[2] = r.width();
    f_[3] = r.height();
}

ValueQt::ValueQt(const QRect &r)
{
    type_ = Rect;
    n_[0] = r.x();
    n_[1] = r.y();
    n_[2] = r.width();
    n_[3] = r.height();
}

ValueQt::ValueQt(const QPointF &p)
{
    type_ = PointF;
    f_[0] = p.x();
    f_[1] = p.y();
}

ValueQt::ValueQt(const QPoint &p)
{
    type_ = Point;
    n_[0] = p.x();
    n_[1] = p.y();
}

ValueQt::ValueQt(const QSizeF &s)
{
    type_ = SizeF;
    f_[0] = s.width();
    f_[1] = s.height();
}

ValueQt::ValueQt(const QSize &s)
{
    type_ = Size;
    n_[0] = s.width();
    n_[1] = s.height();
}

ValueQt::~ValueQt() = default;

QString ValueQt::toQString() const
{
    return QString::fromUtf8(text_.data(), static_cast<int>(text_.size()));
}

std::string ValueQt::write() const
{
    // N counts UTF-8 bytes, so read can take exactly that many: "hi" becomes "[qstr:2]hi".
    if (type_ == QText)
        return "[qstr:" + std::to_string(text_.size()) + "]" + text_;
    const GeomForm *form = formOfType(type_);
    if (!form)
        return Value::write();
    const char *const *labels = labelsOf(type_);
    std::string out = std::string("[") + form->kind + "]";
    char num[kGeomBytes];
    for (int i = 0; i < form->count; ++i) {
        if (form->integer)
            snprintf(num, sizeof num, "%s%s:%d", i ? ";" : "", labels[i], static_cast<int>(n_[i]));
        else
            snprintf(num, sizeof num, "%s%s:%lf", i ? ";" : "", labels[i], f_[i]);
        out += num;
    }
    // Cut to 127 characters, the limit of the 128-byte geometry buffer, so long %lf output can
    // lose its tail.
    if (out.size() > kGeomBytes - 1)
        out.resize(kGeomBytes - 1);
    return out;
}

bool ValueQt::read(const char *text)
{
    clear();
    // Texts of three bytes or fewer, such as "[a]", cannot hold a form and are refused.
    if (!text || strlen(text) <= 3)
        return false;
    if (strncmp(text, "<variant>", 9) == 0) {
        fast_set(strlen(text + 9) + 1, "%s", text + 9);
        return true;
    }
    // "<null>" and texts with no ']' are refused without trying Value::read.
    if (!strchr(text, ']') || strncmp(text, "<null>", 6) == 0)
        return false;
    // The kind stands between the first character and the next ']' after it. The search
    // starts after the first character: a text that itself begins with ']' would otherwise
    // give a kind that ends before it starts.
    const char *close = strchr(text + 1, ']');
    if (!close)
        return false;
    std::string kind(text + 1, close);
    const char *rest = close + 1;

    if (kind.compare(0, 5, "qstr:") == 0) {
        char *end = nullptr;
        long n = strtol(kind.c_str() + 5, &end, 10);
        if (end != kind.c_str() + 5) {
            type_ = QText;
            // A negative length counts as 0. strnlen also stops at a NUL, so "[qstr:5]hi" gives
            // "hi".
            size_t want = n > 0 ? static_cast<size_t>(n) : 0;
            text_.assign(rest, strnlen(rest, want));
        } else {
            // The type stays Null here, so Value::read gets the text below.
            fprintf(stderr, "> bg::Value:read() err: type='%s', missing 'len'.\n", kind.c_str());
        }
    } else if (const GeomForm *form = formOfKind(kind)) {
        double f[4] = {0, 0, 0, 0};
        int n[4] = {0, 0, 0, 0};
        // On a failed scan the type stays Null, and Value::read gets the text below.
        if (scanNumbers(rest, *form, f, n)) {
            type_ = form->type;
            for (int i = 0; i < 4; ++i) {
                // The array the kind does not use is zeroed, so the to* getters see no earlier
                // values.
                f_[i] = form->integer ? 0 : f[i];
                n_[i] = form->integer ? n[i] : 0;
            }
        }
    }
    if (type_ == Null)
        return Value::read(text);
    return true;
}

} // namespace bg
