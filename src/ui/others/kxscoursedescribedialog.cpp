/*
 * Builds the dialog that explains the sliced course type from its .ui form. It fills two labels
 * with rich-text upgrade notes and gives the dialog a fixed, dpi-scaled size with a white custom
 * frame.
 */
#include "ui/others/kxscoursedescribedialog.h"

#include "ui_kxscoursedescribedialog.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/others/uploadformnames.h"
#include "others/uploadwindowkit.h"

#include "data/dpiscale.h"

namespace {

const char kNoteStyle[] = "color:#80000000;";

} // namespace

KXSCourseDescribeDialog::KXSCourseDescribeDialog(QWidget *parent) : QDialog(parent), ui(new Ui::KXSCourseDescribeDialog)
{
    ui->setupUi(this);
    // %1 becomes the grey note style used by both labels.
    ui->label_2->setText(
        QStringLiteral(
            "<html><body><p><b>升级事项：</b><br/>"
            "1、商户升级：登录商户后台完成升级。<span style=\"%1\">（升级后KX6、KX8、KXS课程均可使用）</span><br/>"
            "在商户后台右上角点击<span style=\"color:#ff0000;\">加密升级</span>，按步骤操作即可。"
            "如遇问题，请联系客服。</p></body></html>")
            .arg(QLatin1String(kNoteStyle)));
    // %2 is filled with the shared minimum player versions text, read as UTF-8.
    ui->label_3->setText(
        QStringLiteral("<html><body><p>2、学员升级：学员观看KXS课程，需将播放器升级到最新版本。"
                       "<span style=\"%1\">（最低版本：%2。手机端请直接更新播放器，不要卸载后重新安装，"
                       "否则已缓存的视频需要全部重新下载）</span></p></body></html>")
            .arg(QLatin1String(kNoteStyle), QString::fromUtf8(uploadnames::kMinPlayerVersions)));

    // The title is left empty; the frame added below draws the title bar with black text.
    setWindowTitle(QString());
    const double s = dpiScale();
    // The size is 500 by 390 at scale 1, or 750 by 585 at scale 1.5.
    setFixedSize(int(500 * s), int(390 * s));
    uploadkit::addFrame(this, int(40 * s), QStringLiteral("#FFFFFF"))->setTitleBlack(true);
    // The design's face; where it is missing (Debian) Qt falls back to the installed CJK font.
    setStyleSheet(QStringLiteral("QLabel{color:#333333;font-family:\"Microsoft YaHei\";font-size:10pt;}"));
}

KXSCourseDescribeDialog::~KXSCourseDescribeDialog()
{
    // ui was allocated in the constructor and is owned only by this dialog.
    delete ui;
}
