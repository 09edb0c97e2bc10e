#pragma once
// The one part dialog: with a chapter it creates a part in that chapter or in another chapter
// of its course, with a part it renames and re-orders that part; sig_finish tells the chapter
// tree to reload once the service accepted. GUI thread.
//
// The catalogue may reload while the dialog is open, so the chapter, the part and the chapter
// box's entries are held by identifier text and found again in the account's course tree
// when the button is pressed; one that has gone hides the dialog and nothing is sent.

#include <QString>
#include <QWidget>

class FramelessWidgetHelper;

namespace kx2 {
class ChapterData;
class PartData;
} // namespace kx2
namespace Ui {
class AddPartForm;
}

class AddPartForm : public QWidget {
    Q_OBJECT

public:
    // Made without parent on first use and kept until exit.
    static AddPartForm *instance();
    ~AddPartForm() override;

    // Re-targets the dialog (add mode with a chapter, edit mode with only a part) and shows it.
    void setData(kx2::ChapterData *chapter, kx2::PartData *part);

    // The identifiers of the chapter (add mode) and part (edit mode) given to setData.
    QString chapterUuid() const { return chapterUuid_; }
    QString partUuid() const { return partUuid_; }

    // A new node identifier: a random UUID in its 36-character form.
    static QString newUuid();

Q_SIGNALS:
    void sig_finish();

private Q_SLOTS:
    void on_pushButton_partadd_clicked();
    void slot_callBack(QString json_result, QString errmsg);

private:
    AddPartForm();

    Ui::AddPartForm *ui;
    FramelessWidgetHelper *frame_ = nullptr;
    QString chapterUuid_;
    QString partUuid_;
    // The course type of the chapter that opened the dialog in add mode.
    int courseType_ = 0;
};
