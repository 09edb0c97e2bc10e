/*
 * Uploads one cover from a JSON job text. init reads the input file and asks the service for the
 * storage id, upload way and stored name. upload then checks readiness and sends the file, through
 * the shared upload engine for "flow" or the manager's uploadTianYi for "tianyi". Only after the
 * transfer succeeds does it post the registration session, built from the job and the saved
 * parameter reply. A successful registration adjusts the account's free space and asks the manager
 * to refresh the title data.
 */
#include "uploadVideo/coveruploadtool.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "net/interface/addfiledata.h"
#include "wire/jsonhelpers.h"
#include "net/kxs_api/coveruploadsessionnet.h"
#include "net/kxs_api/kxs_querycoveruploadargs.h"
#include "UpLoad/upload.h"
#include "uploadVideo/addvideomgr.h"

#include <QDebug>
#include <QFileInfo>

namespace {

constexpr char kWayFlow[] = "flow";
constexpr char kWayTianYi[] = "tianyi";

} // namespace

CoverUploadTool::CoverUploadTool(const std::string &jobText)
{
    init(jobText);
}

bool CoverUploadTool::init(const std::string &jobText)
{
    // ready is cleared first, so a re-init that fails leaves the tool refusing uploads instead of
    // running with the previous job's parameters.
    ready = false;
    if (!kx2::jsonfields::parseJson(jobText, &job_) || !job_.isObject())
        return false;
    inputFile = jsonGetString(job_, "input_file");
    courseId = jsonGetInt(job_, "course_id");
    const QFileInfo input(qstringFromUtf8(inputFile));
    // Refuses an empty path and any path that is not an existing regular file before any network
    // query is made.
    if (inputFile.empty() || !input.isFile())
        return false;
    fileName = utf8FromQString(input.fileName());
    suffix = utf8FromQString(input.suffix());
    fileSize = input.size();

    KXS_QueryCoverUploadArgs query;
    std::string reply;
    if (!query.request(suffix, &reply)) {
        errorCode = query.errorCode;
        errorText = query.errorText;
        return false;
    }
    KXS_QueryCoverUploadArgs::Args args;
    if (!KXS_QueryCoverUploadArgs::parseArgs(reply, &args))
        return false;
    // The raw reply is kept because the registration session is later built from it together with
    // the job.
    argsReply_ = reply;
    ossId = args.storageId;
    flowUploadUrl = args.flowUploadUrl;
    upType = args.uploadWay;
    uploadName = args.uploadName;
    ready = true;
    return ready;
}

bool CoverUploadTool::send(QString *reason)
{
    item->storedName = qstringFromUtf8(uploadName);
    item->inputPath = qstringFromUtf8(inputFile);
    // Flow sends the file to the URL returned by the parameter query, overriding the item's own,
    // and runs on this thread through the shared engine.
    if (upType == kWayFlow) {
        item->uploadUrlOverride = flowUploadUrl;
        // On this thread: the cover is registered only after the server has confirmed it.
        return AddVideoMgr::uploadEngine()->uploadJob(item->upFile(), false);
    }
    return AddVideoMgr::instance()->uploadTianYi(item, *reason);
}

bool CoverUploadTool::upload(QString *failure)
{
    if (failure)
        failure->clear();
    if (!ready || !item) {
        qDebug() << "Not Init";
        return false;
    }
    // Only the two known ways get as far as a transfer; any other answer from the service stops
    // here with no failure text.
    if (upType != kWayFlow && upType != kWayTianYi) {
        qDebug() << "unknow upload type";
        BG_LOGE("cover upload: unknown upload type %s", upType.c_str());
        return false;
    }
    QString reason;
    if (!send(&reason)) {
        qDebug() << "upload cover failed";
        BG_LOGE("cover upload failed: %s: %s", fileName.c_str(), utf8FromQString(reason).c_str());
        // The user is told why (a storage refusal, a TLS failure), not only that it failed.
        if (failure)
            *failure = reason;
        return false;
    }

    CoverUploadSessionNet session(CoverUploadValues::fromJob(job_, argsReply_));
    std::string reply;
    const bool ok = session.request(&reply);
    if (ok) {
        Json::Value root;
        kx2::jsonfields::parseJson(reply, &root);
        updateFreeSpace(root);
        AddVideoMgr::instance()->emitUpdateTitleData();
    } else {
        errorCode = session.errorCode;
        errorText = session.errorText;
    }
    if (failure)
        *failure = qstringFromUtf8(session.errorText);
    return ok;
}

void CoverUploadTool::updateFreeSpace(const Json::Value &reply)
{
    // When applyUsedSpace finds the used space in the reply, that value is used. Otherwise the
    // cover's size is taken off the free space, but only for an account with a known total above
    // 0: 500 MB free and a 2 MB cover leaves 498 MB.
    if (AddFileData::applyUsedSpace(reply))
        return;
    AccountInfo *account = kx2::DataMgr::instance()->account();
    if (account->totalSpace() > 0)
        account->setFreeSpace(account->freeSpace() - fileSize);
}
