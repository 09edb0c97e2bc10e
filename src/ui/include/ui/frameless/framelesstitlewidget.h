#pragma once
// The title bar of a frameless window: logo, title text and close button on a coloured band.
// Title, background and logo are class-wide: every title bar starts from the values set last
// on any of them, so a dialog made later looks like the one before it until it sets its own.

#include <QObjectList>
#include <QWidget>

namespace Ui {
class FrameLessTitleWidget;
}

class FrameLessTitleWidget : public QWidget {
    Q_OBJECT

public:
    explicit FrameLessTitleWidget(QWidget *parent = nullptr);
    ~FrameLessTitleWidget() override;

    void setTitle(const QString &text);
    void setBackground(const QString &colour);
    // An empty path hides the logo button; a later path restyles it but leaves it hidden.
    void setLogo(const QString &path);
    // Selects the dark close button of light title bars (the style sheet's black="true").
    void setBlack(bool black);
    // Each replaces the title label's whole style sheet.
    void setTitleColor(const QString &colour);
    void setTitleFontSize(int points);
    // The controls of the band that stay clickable: the close button.
    QObjectList titleObjects() const;

    QString title() const;

signals:
    void sigCloseClicked();

private:
    void applyBackground(const QString &colour);

    Ui::FrameLessTitleWidget *ui;
};
