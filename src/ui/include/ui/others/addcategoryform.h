#pragma once
// The one category dialog: creates a top category or a sub-category, or renames and re-orders
// a category. Stays open until the service answers; on success it tells the catalogue to
// reload (sig_addCategoryFinish) and hides. GUI thread.

#include <QString>
#include <QWidget>

#include "data/coursetree.h"

class FramelessWidgetHelper;

namespace Ui {
class AddCategoryForm;
}

namespace kx2 {
class Category;
}

class AddCategoryForm : public QWidget {
    Q_OBJECT

public:
    // Made without parent on first use and kept until exit.
    static AddCategoryForm *instance();

    // kind 6: a new top category (parent "0"); 7: a new sub-category under parentUuid; -1:
    // rename the given top category or sub-category (the other is null), keeping parentUuid.
    void openFor(const QString &parentUuid, int kind, kx2::Category *topCategory, kx2::Category *subCategory);

    QString parentUuid() const { return parentUuid_; }
    int kind() const { return kind_; }

Q_SIGNALS:
    void sig_addCategoryFinish();

private Q_SLOTS:
    void on_pushButton_category_create_clicked();
    void slot_callBack(QString json_result, QString errmsg);

private:
    explicit AddCategoryForm(QWidget *parent = nullptr);
    ~AddCategoryForm() override;

    Ui::AddCategoryForm *ui;
    kx2::NodeRef<kx2::Category> topCategory_;
    kx2::NodeRef<kx2::Category> subCategory_;
    QString parentUuid_ = QStringLiteral("");
    int kind_ = 0;
    // The renamed category's id, taken when the dialog is opened.
    int nodeId_ = -1;
    FramelessWidgetHelper *titleBar_ = nullptr;
};
