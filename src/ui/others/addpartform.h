#pragma once
// The one part dialog: with a chapter it creates a part under it, with a part it renames and
// re-orders that part; sig_finish tells the chapter tree to reload once the service accepted.
// GUI thread.

#include <QWidget>

namespace kx2 {
class ChapterData;
class PartData;
} // namespace kx2

class AddPartForm : public QWidget {
    Q_OBJECT

public:
    // Made without parent on first use and kept until exit.
    static AddPartForm *instance();

    // Re-targets the dialog (one of the two is null) and shows it.
    void setData(kx2::ChapterData *chapter, kx2::PartData *part);

    kx2::ChapterData *chapter() const { return chapter_; }
    kx2::PartData *part() const { return part_; }

Q_SIGNALS:
    void sig_finish();

private:
    AddPartForm();

    kx2::ChapterData *chapter_ = nullptr;
    kx2::PartData *part_ = nullptr;
};
