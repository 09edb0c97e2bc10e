#include "others/cancelsolutionform.h"

#include "frameless/skinmgr.h"
#include "others/uploadwindowkit.h"

#include "data/dpiscale.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CancelSolutionForm::CancelSolutionForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CancelSolutionForm"));
    resize(575, 242);
    const double s = dpiScale();
    QWidget *top = uploadkit::addTopChild(this);
    auto *layout = new QVBoxLayout(top);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(int(30 * s), int(10 * s), int(30 * s), int(20 * s));
    layout->setSpacing(int(10 * s));
    const std::pair<const char *, const char *> lines[] = {
        {"label", "如果原视频未经过压缩转码，请您务必开启\"高清压缩转码\"。"},
        {"label_4", "转码会花费您一些时间，但会带来更多好处！如："},
        {"label_2", "1、纠正视频错误帧：视频观看更流畅稳定，更好的适配各种播放设备；"},
        {"label_3", "2、大部分视频有效减小视频体积：节省存储和流量成本；"},
    };
    for (const auto &[name, text] : lines) {
        auto *label = new QLabel(QString::fromUtf8(text), top);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addStretch();
    auto *ok = new QPushButton(QStringLiteral("确定"), top);
    ok->setObjectName(QStringLiteral("pushButton"));
    row->addWidget(ok);
    row->addStretch();
    layout->addLayout(row);
    QMetaObject::connectSlotsByName(this);

    SkinMgr::instance()->setStyle(6, this);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("提示"));
    uploadkit::addFrame(this, int(44 * s));
}

void CancelSolutionForm::on_pushButton_clicked()
{
    hide();
}

void CancelSolutionForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        hide();
    QWidget::keyPressEvent(event);
}
