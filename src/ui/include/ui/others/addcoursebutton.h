#pragma once
// The catalogue panel's two create buttons ("创建课程", "创建分类"): a centred picture and text
// whose picture and text colour follow the pointer and the mouse button; frame and background
// come from the panel's style sheet.

#include <QPushButton>

class QLabel;

class AddCourseButton : public QPushButton {
    Q_OBJECT

public:
    explicit AddCourseButton(QWidget *parent = nullptr);

    // Shows text with the course (true) or category (false) pictures, in the normal look.
    virtual void setLabel(const QString &text, bool course);
    // State 0 normal, 1 hover or pressed; any other state changes nothing.
    void applyStyle(bool course, int state);

    // The state shown last (0 or 1), for tests and screenshots.
    int shownState() const { return shownState_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QLabel *image_;
    QLabel *text_;
    bool course_ = false;
    bool pointerOver_ = false;
    bool released_ = true;
    int shownState_ = 0;
};
