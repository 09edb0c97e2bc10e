#pragma once
// The notice of the current release: one picture with a close button, dragged anywhere on the
// picture. Made once without a parent by the title bar; closing only hides it, and it shows
// again where it was left.

#include <QPoint>
#include <QWidget>

namespace Ui {
class UpdateForm;
}

class UpdateForm : public QWidget {
    Q_OBJECT

public:
    explicit UpdateForm(QWidget *parent = nullptr);
    ~UpdateForm() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Ui::UpdateForm *ui;
    QPoint pressPos;
    bool dragging = false;
};
