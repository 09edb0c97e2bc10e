// A batch of the process-wide job manager driven the way the add-videos window drives it:
// target node, picked files, encryption mode, start, and the end signal collected on this
// (the GUI) thread while its event loop runs.
#pragma once

#include "job_fixture.h"

#include "uploadVideo/addvideomgr.h"
#include "data/videodata.h"

#include <QObject>

#include <string>
#include <vector>

namespace jobtest {

struct Finished {
    bool success = false;
    std::string message;
    bool transcodeError = false;
    std::vector<std::string> failed;
};

class JobRunTest : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        if (HasFatalFailure())
            return;
        mgr = AddVideoMgr::instance();
        mgr->clearFiles();
        receiver_ = new QObject;
        QObject::connect(mgr, &AddVideoMgr::sig_finished, receiver_,
                         [this](bool ok, QString message, bool transcodeError, QStringList failed) {
                             Finished f{ok, message.toStdString(), transcodeError, {}};
                             for (const QString &name : failed)
                                 f.failed.push_back(name.toStdString());
                             ends.push_back(f);
                         });
    }

    void TearDown() override
    {
        if (mgr) {
            mgr->stop();
            EXPECT_TRUE(mgr->waitIdle(30000));
            pumpFor(20);
            mgr->clearFiles();
        }
        delete receiver_;
        receiver_ = nullptr;
        JobTest::TearDown();
    }

    // Picks the files for the job's course in the mode; returns the items made for them, each
    // with a recorded row.
    std::vector<kx2::VideoData *> pick(const std::vector<std::string> &paths, Mode mode)
    {
        mgr->encryptMode = static_cast<int>(mode);
        mgr->setUploadData(QString::fromUtf8(kJobCourseUuid), kJobCourseId, 0);
        QStringList list;
        for (const std::string &p : paths)
            list << QString::fromStdString(p);
        mgr->addFiles(list);
        std::vector<kx2::VideoData *> items;
        for (kx2::VideoData *item : mgr->addedFiles()) {
            attachRow(item);
            items.push_back(item);
        }
        return items;
    }

    // Starts the batch and waits for its end; returns the last end signal (all of them are in
    // `ends`).
    Finished runBatch(bool transcode, const std::function<void()> &whileRunning = nullptr)
    {
        ends.clear();
        EXPECT_TRUE(mgr->start(transcode));
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(pumpUntil([this] { return !mgr->isRunning() && !ends.empty(); }, 60000)) << "the batch did not end";
        pumpFor(30); // the row updates queued before the end signal
        return ends.empty() ? Finished() : ends.back();
    }

    // The catalogue's record of a stored name, if one was registered.
    std::optional<kxtest::CourseCatalogue::File> recordOf(const kx2::VideoData *item) const
    {
        for (const auto &f : catalogue->files())
            if (f.storedName == item->storedName.toStdString())
                return f;
        return std::nullopt;
    }

    AddVideoMgr *mgr = nullptr;
    std::vector<Finished> ends;

private:
    QObject *receiver_ = nullptr;
};

inline bool endsWithPercent(const std::string &text)
{
    return !text.empty() && text.back() == '%';
}

inline bool anyPercent(const std::vector<std::string> &texts)
{
    for (const auto &t : texts)
        if (endsWithPercent(t))
            return true;
    return false;
}

inline std::string last(const std::vector<std::string> &texts)
{
    return texts.empty() ? std::string() : texts.back();
}

} // namespace jobtest
