// bg::Value: the tagged value in which options and stored values pass to and from the bridge
// (application options, the key-to-value store). A value has a type, a text and up to four
// numbers; subclasses (the client's Qt value) add types of their own but no fields, so a copy
// kept by the store as a plain bg::Value loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bg {

class Value {
public:
    // Types of the bridge itself. 6 to 12 are kept free; subclasses start at 13.
    enum Type {
        Null = 0,
        Bool = 1,
        Int = 2,
        Int64 = 3,
        Double = 4,
        Text = 5,
    };

    Value();
    Value(int v);
    Value(bool v);
    Value(const char *text); // null counts as no value
    Value(const std::string &text);
    Value(int64_t v);
    Value(double v);
    Value(const Value &other);
    Value &operator=(const Value &other);
    virtual ~Value();

    // Text form that read() takes back: "<null>", "[bool]true", "[int]5", "[int64]5",
    // "[double]0.5", "[str:N]" followed by N bytes of text, and "<variant>" followed by the
    // text for a type this class does not know.
    virtual std::string write() const;
    // Sets the value from a text form; false (and the value cleared) when it is not one.
    virtual bool read(const char *text);

    int type() const { return type_; }
    bool isNull() const { return type_ == Null && text_.empty(); }
    const std::string &text() const { return text_; }
    // The value's text; def when it has none (a null value). Numbers have their decimal text,
    // booleans "true" or "false".
    const char *toString(const char *def = "") const;
    int toInt(int def = 0) const;
    int64_t toInt64(int64_t def = 0) const;
    double toDouble(double def = 0) const;
    // Numbers are true when not 0; texts "true" and "1" are true, "false", "0" and "" false.
    bool toBool(bool def = false) const;

    // The numbers a value keeps (geometry of the Qt value; [0] for numeric types).
    double number(int i) const { return (i >= 0 && i < 4) ? f_[i] : 0; }
    int64_t integer(int i) const { return (i >= 0 && i < 4) ? n_[i] : 0; }

    void clear();

protected:
    // Formats the text with printf rules into at most capacity - 1 bytes; the type is left as
    // it is.
    void fast_set(size_t capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void copyValue(const Value &other);

    int type_ = Null;
    std::string text_;
    double f_[4] = {0, 0, 0, 0};
    int64_t n_[4] = {0, 0, 0, 0};
};

} // namespace bg
