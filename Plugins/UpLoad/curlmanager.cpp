#include "UpLoad/curlmanager.h"

#include "bridge/bridge.h"
#include "UpLoad/curlupload.h"
#include "UpLoad/uploadenv.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *kSourceMissing = "上传失败，加密文件丢失或损坏.";
const char *kNoServiceAddress = "上传失败：账号没有可用的上传服务地址，请重新登录后重试";
const char *kPartFileFailed = "上传失败，第%1分块文件生成失败";
const char *kBodyFailed = "上传失败，第%1片段生成失败";

void setText(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// Names that come from the caller or from a service reply (uuids, name prefixes) become file
// and folder names under the temporary root: only their last path component counts, so none of
// them can climb out of it.
QString plainName(const QString &text)
{
    QString name = text;
    const int cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    name.remove(QChar(0));
    if (name.isEmpty() || name == "." || name == "..")
        name = "_";
    return name;
}

// The file's address without "/" + its stored name (the item may hand the address with it).
QString stripAddress(share::IUpFile *file)
{
    QString address = QString::fromStdString(file->uploadUrl());
    const QString name = QString::fromLocal8Bit(file->fileName().c_str());
    // An empty name would otherwise take every "/" out of the address.
    if (!name.isEmpty())
        address.remove("/" + name, Qt::CaseSensitive);
    return address;
}

void putBe32(char *out, quint64 value)
{
    const quint32 v = static_cast<quint32>(value);
    out[0] = static_cast<char>((v >> 24) & 0xff);
    out[1] = static_cast<char>((v >> 16) & 0xff);
    out[2] = static_cast<char>((v >> 8) & 0xff);
    out[3] = static_cast<char>(v & 0xff);
}

const char *segmentState(qint64 body, int group, int groupCount, bool done)
{
    if (body == 0 && group == 0 && !done)
        return "start";
    if (done)
        return group == groupCount - 1 ? "finished" : "up";
    return "up";
}

// Lower-case hex of a digest.
std::string toHex(const unsigned char *md, unsigned int len)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * len, '0');
    for (unsigned int i = 0; i < len; ++i) {
        hex[2 * i] = digits[md[i] >> 4];
        hex[2 * i + 1] = digits[md[i] & 15];
    }
    return hex;
}

// MD5 taken piecewise, by the library whose digest runs fastest here (the digests of the
// pieces are most of the engine's own work on a file); Qt's when OpenSSL cannot start one.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new())
    {
        if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void add(const char *data, size_t n)
    {
        if (ctx_)
            EVP_DigestUpdate(ctx_, data, n);
        else
            fallback_.addData(data, static_cast<int>(n));
    }
    std::string hex()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (ctx_ && EVP_DigestFinal_ex(ctx_, md, &len) == 1)
            return toHex(md, len);
        return fallback_.result().toHex().toStdString();
    }

private:
    EVP_MD_CTX *ctx_;
    QCryptographicHash fallback_{QCryptographicHash::Md5};
};

// What tells one state of a source file from another: the file the path names, its size and the
// time of its last write. Pieces are read one after another while earlier ones are already on
// the server; a source written over in between (even at the same size) would leave the server
// with a file made of two, so the stamp is compared before each piece goes.
struct SourceStamp {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static SourceStamp of(const struct stat &st)
    {
        SourceStamp s;
        s.valid = true;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
        return s;
    }
    static SourceStamp ofOpen(int fd)
    {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? of(st) : SourceStamp();
    }
    static SourceStamp ofPath(const QString &path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? of(st) : SourceStamp();
    }
    bool sameAs(const SourceStamp &o) const
    {
        return valid && o.valid && device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The key under which an upload whose last piece the server accepted is remembered: its way,
// the name the server knows it by (part prefix, item uuid and type), the source's path and the
// source's state when the upload began.
std::string completionKey(const char *way, const std::string &name, const std::string &path, const SourceStamp &s)
{
    if (!s.valid)
        return std::string();
    return std::string(way) + '\n' + name + '\n' + path + '\n' + std::to_string(s.device) + ':'
           + std::to_string(s.inode) + ':' + std::to_string(s.size) + ':' + std::to_string(s.modified.tv_sec) + '.'
           + std::to_string(s.modified.tv_nsec);
}

// One piece read from the source with its digest, taken from the bytes in memory, and whether
// its temporary file was written.
struct Piece {
    QByteArray data;
    std::string md5;
    bool written = false;
    QString path;
};

bool writeAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads the piece at offset of the source into buffer (reused: fresh memory for every piece
// costs a page fault per 4 KiB, more than reading the piece itself), digests it and writes its
// temporary file (piecePath; "" when there is no folder for it) in one pass, a slice at a time,
// so that each slice is digested and written while it is still in the processor's cache
// instead of being fetched from memory three times.
Piece preparePiece(int source, qint64 offset, qint64 length, const QString &piecePath, QByteArray buffer)
{
    constexpr qint64 kSlice = 256 * 1024;
    Piece p;
    p.path = piecePath;
    p.data = std::move(buffer);
    p.data.resize(static_cast<int>(std::max<qint64>(length, 0)));
    Md5 md5;
    int out = -1;
    bool writeOk = !piecePath.isEmpty();
    qint64 done = 0;
    while (done < length) {
        char *at = p.data.data() + done;
        const ssize_t n = ::pread(source, at, static_cast<size_t>(std::min(kSlice, length - done)), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the source ended early or cannot be read: the piece is short
        md5.add(at, static_cast<size_t>(n));
        if (writeOk && out < 0) {
            out = ::open(QFile::encodeName(piecePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            writeOk = out >= 0;
        }
        if (writeOk)
            writeOk = writeAll(out, at, static_cast<size_t>(n));
        done += n;
    }
    p.data.resize(static_cast<int>(done));
    p.md5 = md5.hex();
    if (out >= 0 && ::close(out) != 0)
        writeOk = false;
    p.written = out >= 0 && writeOk && done > 0;
    // A part that could not be written whole (a full disk) is no part: nothing of it stays in
    // the temporary folder, whether its turn comes or the loop ends before.
    if (out >= 0 && !p.written)
        QFile::remove(piecePath);
    return p;
}

// The one thread of an operation that prepares its pieces, one ahead of the request on the
// wire, and deletes the pieces already sent, in the order they were asked for: the sending
// thread goes from one request to the next without reading, digesting, writing or deleting
// in between. The destructor carries out what is still asked, then joins.
class PieceWorker {
public:
    PieceWorker() : thread_([this] { run(); }) {}
    ~PieceWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    PieceWorker(const PieceWorker &) = delete;
    PieceWorker &operator=(const PieceWorker &) = delete;

    std::future<Piece> prepare(int source, qint64 offset, qint64 length, const QString &piecePath, QByteArray buffer)
    {
        auto task = std::make_shared<std::packaged_task<Piece()>>(
            [source, offset, length, piecePath, buffer = std::move(buffer)]() mutable {
                return preparePiece(source, offset, length, piecePath, std::move(buffer));
            });
        std::future<Piece> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

    // The piece was sent: its file goes, whatever the outcome of the request.
    void remove(const QString &piecePath)
    {
        post([piecePath] {
            if (QFile::remove(piecePath))
                qDebug() << "delete success: " << piecePath;
            else
                qDebug() << "delete fail: " << piecePath;
        });
    }

private:
    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Takes the piece still being prepared when the loop ends early, so that its temporary file
// does not stay behind a piece that was never sent. Declared after the worker, so that it runs
// while the worker is still there.
struct AheadGuard {
    std::future<Piece> &ahead;
    ~AheadGuard()
    {
        if (!ahead.valid())
            return;
        const Piece p = ahead.get();
        if (p.written)
            QFile::remove(p.path);
    }
};

} // namespace

constexpr qint64 CurlManager::kSplitPartSize;
constexpr qint64 CurlManager::kMinSegmentBlockSize;
constexpr qint64 CurlManager::kMaxSegmentBlockSize;

CurlManager *CurlManager::instance()
{
    // Created once even when two threads ask at the same time; never destroyed, because
    // detached jobs may still report into it while the process ends.
    static CurlManager *manager = new CurlManager;
    return manager;
}

QString CurlManager::pieceFolder(const QString &name)
{
    const QString root = UploadEnv::tempRoot();
    if (root.isEmpty())
        return QString();
    QDir dir(root);
    if (!dir.mkpath(name))
        return QString();
    return root + "/" + name;
}

QString CurlManager::segmentFolderName(const std::string &uuid, int group)
{
    return plainName(QString::fromStdString(uuid)) + "_" + QString::number(group);
}

void CurlManager::removePieceFolders(const std::string &uuid, int groupCount)
{
    const QString root = UploadEnv::tempRoot();
    if (root.isEmpty())
        return;
    for (int group = 0; group < groupCount; ++group) {
        const QString path = root + "/" + segmentFolderName(uuid, group);
        const QFileInfo info(path);
        if (info.isSymLink()) {
            // Only the link is ours; following it would empty a folder the engine never made.
            QFile::remove(path);
        } else if (info.isDir()) {
            QDir(path).removeRecursively();
        }
    }
}

void CurlManager::recordJob(const CurlUpload &transfer, const std::string &path, bool detached)
{
    JobResult r;
    r.name = transfer.name();
    r.path = path;
    r.address = transfer.address();
    r.detached = detached;
    r.code = transfer.lastCode();
    r.errorText = transfer.lastErrorText();
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(r));
}

void CurlManager::noteCompleted(const std::string &key)
{
    if (key.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    completed_.insert(key);
}

bool CurlManager::wasCompleted(const std::string &key) const
{
    if (key.empty())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_.count(key) > 0;
}

std::vector<CurlManager::JobResult> CurlManager::jobResults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

void CurlManager::waitForDetachedJobs()
{
    std::unique_lock<std::mutex> lock(mutex_);
    jobsDone_.wait(lock, [this] { return runningDetached_ == 0; });
}

bool CurlManager::uploadJob(share::IUpFile *file, bool detached)
{
    if (!file)
        return false;
    if (detached) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++runningDetached_;
        }
        try {
            std::thread(&CurlManager::runDetachedJob, file, this).detach();
        } catch (const std::system_error &e) {
            BG_LOGE("cannot start the upload thread: %s", e.what());
            std::lock_guard<std::mutex> lock(mutex_);
            --runningDetached_;
            jobsDone_.notify_all();
            return false;
        }
        return true;
    }
    CurlUpload transfer(file);
    const std::string address = stripAddress(file).toStdString();
    const std::string path = file->uploadFilePath();
    const std::string name = file->fileName();
    const bool ok = transfer.uploadFile(name, path, address);
    recordJob(transfer, path, false);
    return ok;
}

void CurlManager::runDetachedJob(share::IUpFile *file, CurlManager *manager)
{
    CurlUpload transfer(file);
    const std::string address = stripAddress(file).toStdString();
    const std::string path = file->uploadFilePath();
    const std::string name = file->fileName();
    QString errorText;
    const int code = transfer.uploadPart(name, path, address, &errorText);
    // Nobody waits for this thread: the log and the job list are where its failure shows.
    if (code != 0)
        BG_LOGE("detached upload failed: %s, code %d, %s", name.c_str(), code, errorText.toUtf8().constData());
    manager->recordJob(transfer, path, true);
    std::lock_guard<std::mutex> lock(manager->mutex_);
    --manager->runningDetached_;
    manager->jobsDone_.notify_all();
}

bool CurlManager::uploadCover(const std::string &path, const std::string &name, const std::string &url, int)
{
    std::string address = url;
    if (!address.empty() && address.back() == '/')
        address.pop_back();
    return CurlUpload::uploadCover(path, name, address);
}

int CurlManager::uploadSplit(share::IUpFile *file, int *partIndex, QString *errorText, int, std::string namePrefix)
{
    if (!file || !partIndex) {
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    const std::string path = file->uploadFilePath();
    BG_LOGD("v5_file: %s", path.c_str());
    QFile source(QString::fromStdString(path));
    if (!source.open(QIODevice::ReadOnly)) {
        BG_LOGE("[%s]:can't open input file.", path.c_str());
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    const SourceStamp stamp = SourceStamp::ofOpen(source.handle());
    const qint64 size = source.size();
    const qint64 count = (size + kSplitPartSize - 1) / kSplitPartSize;
    BG_LOGD("split_upload_file count: %ld", static_cast<long>(count));
    if (*partIndex < 0)
        *partIndex = 0;
    const QString prefix = plainName(QString::fromStdString(namePrefix));
    const std::string completion = completionKey("parts", prefix.toStdString(), path, stamp);
    if (*partIndex > 0 && static_cast<qint64>(*partIndex) * kSplitPartSize >= size) {
        // A call resuming at or past the end has no part left to send. When this very source
        // was sent whole before (its last part accepted; a later step of the caller failed),
        // the server holds it and there is nothing to do. Otherwise nothing this call could send
        // completes the file: the source became shorter than when its parts were sent, and the
        // server holds parts of a file that is no longer there and never joins them.
        if (*partIndex == count && wasCompleted(completion))
            return 0;
        BG_LOGE("upload error!: init index: %d, split count: %ld", *partIndex, static_cast<long>(count));
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    if (count == 0) {
        BG_LOGE("upload error!: init index: %d, split count: %ld", *partIndex, static_cast<long>(count));
        return 0;
    }

    const QString address = stripAddress(file);
    const QString root = UploadEnv::tempRoot();
    CurlUpload transfer(file);
    const qint64 first = static_cast<qint64>(*partIndex) * kSplitPartSize;
    auto partNameAt = [&](qint64 offset) {
        return QString("%1.%2-%3_part").arg(prefix).arg(count).arg(offset / kSplitPartSize + 1);
    };
    auto partPathAt = [&](qint64 offset) { return root.isEmpty() ? QString() : root + "/" + partNameAt(offset); };
    const std::string addressText = address.toStdString();
    PieceWorker worker;
    std::future<Piece> next;
    const AheadGuard guard{next};
    QByteArray spare; // the buffer of the piece sent last, for the piece after the next
    if (first < size)
        next = worker.prepare(source.handle(), first, kSplitPartSize, partPathAt(first), QByteArray());
    for (qint64 offset = first; offset < size; offset += kSplitPartSize) {
        Piece piece = next.get();
        if (offset + kSplitPartSize < size)
            next = worker.prepare(source.handle(), offset + kSplitPartSize, kSplitPartSize,
                                  partPathAt(offset + kSplitPartSize), std::move(spare));
        const QByteArray &buffer = piece.data;
        const QString partName = partNameAt(offset);
        const QString partPath = root + "/" + partName;
        if (!stamp.sameAs(SourceStamp::ofPath(source.fileName()))) {
            // Written over, cut or replaced since this call began: the parts already sent are
            // of another file than this part, so none of them counts any more. The next call
            // sends the whole file again from its first part.
            if (!root.isEmpty())
                QFile::remove(partPath);
            BG_LOGE("[%s]:the file changed during the upload.", path.c_str());
            setText(errorText, QString::fromUtf8(kSourceMissing));
            *partIndex = 0;
            return -1;
        }
        if (buffer.isEmpty() || root.isEmpty() || !piece.written) {
            if (!root.isEmpty())
                QFile::remove(partPath);
            BG_LOGE("[%s]:can't open input file.", path.c_str());
            setText(errorText, QString::fromUtf8(kPartFileFailed).arg(*partIndex));
            return -1;
        }
        if (buffer.size() != std::min(kSplitPartSize, size - offset)) {
            // The file became shorter (or unreadable) since its size was taken: a short part
            // would be accepted and leave the server with a file that is not this one.
            QFile::remove(partPath);
            BG_LOGE("[%s]:can't open input file.", path.c_str());
            setText(errorText, QString::fromUtf8(kSourceMissing));
            return -1;
        }
        BG_LOGD("zip split path: %s", partPath.toUtf8().constData());
        qDebug() << "zip split path: " << partPath;

        const int code = transfer.uploadPart(partName.toStdString(), partPath.toStdString(), addressText, errorText,
                                             piece.md5, &buffer);
        BG_LOGD("upload finished, delete file: %s", partPath.toUtf8().constData());
        worker.remove(partPath);
        if (code != 0) {
            BG_LOGE("flow upload failed, return error: %s", errorText ? errorText->toUtf8().constData() : "");
            return code;
        }
        file->onProgress(" ", count, *partIndex);
        qDebug() << "index: " << *partIndex;
        ++*partIndex;
        spare = std::move(piece.data);
    }
    noteCompleted(completion);
    return 0;
}

bool CurlManager::packParts(const QString &bodyPath, QVector<UploadPart> *parts, qint64 blockSize, qint64 *partIndex,
                            int group, bool imageMode, bool *done)
{
    if (!parts || !partIndex || !done || blockSize < kMinSegmentBlockSize || blockSize > kMaxSegmentBlockSize)
        return false;
    QFile body(bodyPath);
    if (!body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;

    char header[16];
    std::memcpy(header, imageMode ? "IMAG" : "KXSP", 4);
    putBe32(header + 4, static_cast<quint64>(static_cast<quint32>(group)));
    bool ok = body.write(header, 8) == 8;

    qint64 budget = blockSize - 8;
    QByteArray buffer(static_cast<int>(blockSize - 7), Qt::Uninitialized);
    qint64 index = *partIndex < 0 ? 0 : *partIndex;
    while (ok && index < parts->size()) {
        // A record needs its 16-byte header and room for a few data bytes.
        if (budget <= 20)
            break;
        UploadPart &part = (*parts)[static_cast<int>(index)];
        QFile in(part.path);
        if (!in.open(QIODevice::ReadOnly)) {
            ok = false;
            break;
        }
        const qint64 size = in.size();
        budget -= 16;
        if (!in.seek(part.offset)) {
            ok = false;
            break;
        }
        const qint64 n = in.read(buffer.data(), budget);
        // Nothing read before the end is a read failure; left alone it would pack empty
        // records of this part for ever.
        if (n < 0 || (n == 0 && part.offset < size)) {
            ok = false;
            break;
        }
        const quint64 tag = imageMode ? 0 : (index == 0 ? 10000 : static_cast<quint64>(index - 1));
        putBe32(header, tag);
        putBe32(header + 4, static_cast<quint64>(size));
        putBe32(header + 8, static_cast<quint64>(n));
        putBe32(header + 12, static_cast<quint64>(part.counter));
        if (body.write(header, 16) != 16 || body.write(buffer.constData(), n) != n) {
            ok = false;
            break;
        }
        budget -= n;
        part.offset += n;
        part.counter += 1;
        // The caller's part files are only read: they are its files, and it removes them.
        if (part.offset >= size)
            ++index;
    }
    if (index == parts->size())
        *done = true;
    *partIndex = index;
    if (!body.flush())
        ok = false;
    body.close();
    return ok;
}

int CurlManager::uploadSegments(share::IUpFile *file, qint64 blockSize, QVector<UploadPart> *parts,
                                qint64 *blockCounter, qint64 *partIndex, int group, int groupCount, bool imageMode,
                                bool *done, std::string resolveAddress, QString *errorText)
{
    if (!file || !parts || !blockCounter || !partIndex || !done) {
        setText(errorText, QString::fromUtf8(kBodyFailed).arg(blockCounter ? *blockCounter : 0));
        return -1;
    }
    if (blockSize < kMinSegmentBlockSize || blockSize > kMaxSegmentBlockSize) {
        // Such a body has no room for a record: the loop below would send empty bodies forever.
        BG_LOGE("segment block size too small: %lld", static_cast<long long>(blockSize));
        setText(errorText, QString::fromUtf8(kBodyFailed).arg(*blockCounter));
        return -1;
    }
    const std::string address = stripAddress(file).toStdString();
    const int fileId = file->fileId();
    const std::string target = file->uploadTarget();
    const std::string uuid = file->uploadUuid();
    const QString folder = pieceFolder(segmentFolderName(uuid, group));
    if (folder.isEmpty()) {
        setText(errorText, QString::fromUtf8(kBodyFailed).arg(*blockCounter));
        return -1;
    }
    auto bodyPath = [&folder](qint64 number) { return folder + "/" + QString::number(number) + ".part"; };

    CurlUpload transfer(file);
    if (*blockCounter > 0) {
        const qint64 previous = *blockCounter - 1;
        const QString kept = bodyPath(previous);
        if (QFile::exists(kept)) {
            // Built by an earlier call and not accepted: its records are no longer in the
            // parts' state, so it goes first, under its own number and state.
            const char *state = segmentState(previous, group, groupCount, *done);
            qDebug() << "[uupload]重传块:" << previous << state;
            const int code = transfer.uploadSegment(kept.toStdString(), uuid, address, fileId, target, state,
                                                    resolveAddress, errorText);
            if (code != 0)
                return code;
            QFile::remove(kept);
        }
    }

    while (!*done) {
        const qint64 number = *blockCounter;
        const QString path = bodyPath(number);
        // A body that cannot be built must not eat the records it held: restore the state.
        const QVector<UploadPart> savedParts = *parts;
        const qint64 savedIndex = *partIndex;
        if (!packParts(path, parts, blockSize, partIndex, group, imageMode, done)) {
            *parts = savedParts;
            *partIndex = savedIndex;
            *done = false;
            QFile::remove(path);
            BG_LOGE("packing segment body %lld failed", static_cast<long long>(number));
            setText(errorText, QString::fromUtf8(kBodyFailed).arg(number));
            return -1;
        }
        const char *state = segmentState(number, group, groupCount, *done);
        qDebug() << "upload info: " << number << group << groupCount << state;
        qDebug() << "[uupload]上传块:" << number;
        const int code =
            transfer.uploadSegment(path.toStdString(), uuid, address, fileId, target, state, resolveAddress, errorText);
        ++*blockCounter;
        if (code != 0)
            return code; // the body stays for the next call
        const qint64 count = parts->size();
        file->onProgress(" ", count * groupCount, group * count + *partIndex);
        QFile::remove(path);
    }
    return 0;
}

int CurlManager::uploadBlocks(share::IUpFile *file, qint64 blockSize, int *partIndex, qint64 *offset, qint64,
                              int format, QString *errorText)
{
    if (!file || !partIndex || !offset) {
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    const QString uuid = file->itemUuid();
    const QString folder = pieceFolder(plainName(uuid));
    const std::string path = file->uploadFilePath();
    const std::string service = UploadEnv::uploadServiceAddress();
    const std::string name = file->fileName();
    const std::string uuidText = uuid.toStdString();
    const char *type = format == 0 ? "kx6" : format == 1 ? "kx8" : format == 2 ? "image" : "";

    QFile source(QString::fromStdString(path));
    if (!source.open(QIODevice::ReadOnly)) {
        BG_LOGE("[%s]:can't open input file.", path.c_str());
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    if (service.empty()) {
        // The account names no upload service (or the wiring gave none): posting to an empty
        // address would only fail later with a transport error that says nothing.
        BG_LOGE("no upload-service address for [%s]", path.c_str());
        setText(errorText, QString::fromUtf8(kNoServiceAddress));
        return -1;
    }
    const SourceStamp stamp = SourceStamp::ofOpen(source.handle());
    CurlUpload transfer(file);
    // A digest the caller already took of this very file is used as it is, sparing a read.
    const std::string known = file->knownFileMd5();
    if (format == 2) {
        source.close();
        const std::string digest = known.empty() ? bg::Crypto().fileMd5(path) : known;
        return transfer.uploadBlock(path, service, uuidText, digest, digest, name, type, "finished", errorText);
    }
    if (blockSize <= 0 || folder.isEmpty()) {
        setText(errorText, QString::fromUtf8(kPartFileFailed).arg(*partIndex));
        return -1;
    }

    const qint64 size = source.size();
    qint64 position = std::max<qint64>(*offset, 0);
    const std::string completion = completionKey(type, uuidText, path, stamp);
    if (position >= size) {
        // An empty file has no block to send. A call resuming at or past the end has none
        // either: when this very source was sent whole before (its "finished" block accepted; a
        // later step of the caller failed) the service holds it and there is nothing to do;
        // otherwise nothing this call could send completes the file: the source became shorter
        // than when its blocks were sent, and the service saw the upload begin and never finish.
        if ((*offset > 0 || *partIndex > 0) && !(position == size && wasCompleted(completion))) {
            BG_LOGE("[%s]:resumed at %lld of %lld bytes.", path.c_str(), static_cast<long long>(position),
                    static_cast<long long>(size));
            setText(errorText, QString::fromUtf8(kSourceMissing));
            return -1;
        }
        return 0;
    }
    const std::string digest = known.empty() ? bg::Crypto().fileMd5(path) : known;
    if (!source.seek(position)) {
        setText(errorText, QString::fromUtf8(kSourceMissing));
        return -1;
    }
    auto blockPathOf = [&folder](int index) { return folder + "/" + QString("%1.part").arg(index, 4, 10, QChar('0')); };
    PieceWorker worker;
    std::future<Piece> ahead = worker.prepare(source.handle(), position, std::min(size - position, blockSize),
                                              blockPathOf(*partIndex), QByteArray());
    const AheadGuard guard{ahead};
    QByteArray spare; // the buffer of the block sent last, for the block after the next
    do {
        const QString blockPath = blockPathOf(*partIndex);
        Piece piece = ahead.get();
        const QByteArray &data = piece.data;
        if (position + blockSize < size)
            ahead =
                worker.prepare(source.handle(), position + blockSize, std::min(size - position - blockSize, blockSize),
                               blockPathOf(*partIndex + 1), std::move(spare));
        if (data.size() != std::min(size - position, blockSize) || !piece.written) {
            QFile::remove(blockPath);
            setText(errorText, QString::fromUtf8(kPartFileFailed).arg(*partIndex));
            return -1;
        }
        const qint64 next = position + data.size();
        const std::string &blockDigest = piece.md5;
        const char *state = next >= size ? "finished" : (*partIndex == 0 ? "start" : "up");
        const int code = transfer.uploadBlock(blockPath.toStdString(), service, uuidText, blockDigest, digest, name,
                                              type, state, errorText, &data);
        worker.remove(blockPath);
        if (code != 0)
            return code;
        ++*partIndex;
        position = next;
        *offset = position;
        file->onProgress(" ", size, position);
        spare = std::move(piece.data);
    } while (position < size);
    noteCompleted(completion);
    return 0;
}
