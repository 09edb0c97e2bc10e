/*
 * Looks catalogue nodes up by identifier in the account's current course tree. course() reads the
 * tree's course map directly. chapterIn and partIn scan one course's chapters and their parts, and
 * chapter() and part() repeat that scan over every course and return the first match.
 */
#include "others/treelookup.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"

namespace treelookup {

namespace {

bool same(const QString &a, const QString &b)
{
    // An identifier that is blank after trimming never matches, so a blank search returns null
    // rather than a node whose own identifier is blank.
    return !b.trimmed().isEmpty() && a.trimmed() == b.trimmed();
}

QList<kx2::CourseData *> allCourses()
{
    kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
    // Without a tree there are no courses, so chapter() and part() return null.
    return tree ? tree->courseMap().values() : QList<kx2::CourseData *>();
}

} // namespace

kx2::CourseData *course(const QString &uuid)
{
    kx2::LeftTreeData *tree = kx2::DataMgr::instance()->account()->treeData();
    // This is an exact map lookup without trimming, unlike the chapter and part searches; value()
    // yields null for an unknown key.
    return tree && !uuid.isEmpty() ? tree->courseMap().value(uuid) : nullptr;
}

kx2::ChapterData *chapterIn(const kx2::CourseData *course, const QString &uuid)
{
    if (!course)
        return nullptr;
    for (kx2::ChapterData *c : course->chapters) {
        if (same(c->uuid, uuid))
            return c;
    }
    return nullptr;
}

kx2::PartData *partIn(const kx2::CourseData *course, const QString &uuid)
{
    if (!course)
        return nullptr;
    for (kx2::ChapterData *c : course->chapters) {
        for (kx2::PartData *p : c->parts) {
            if (same(p->uuid, uuid))
                return p;
        }
    }
    return nullptr;
}

kx2::ChapterData *chapter(const QString &uuid)
{
    for (kx2::CourseData *c : allCourses()) {
        if (kx2::ChapterData *found = chapterIn(c, uuid))
            return found;
    }
    return nullptr;
}

kx2::PartData *part(const QString &uuid)
{
    for (kx2::CourseData *c : allCourses()) {
        if (kx2::PartData *found = partIn(c, uuid))
            return found;
    }
    return nullptr;
}

} // namespace treelookup
