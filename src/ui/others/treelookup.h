#pragma once
// Finding catalogue nodes again by identifier text. Dialogs that stay open while the catalogue
// or a course's chapters reload keep identifiers rather than node pointers and look the nodes
// up in the account's current course tree when they need them. Identifiers compare trimmed.
// GUI thread (the tree is swapped there).

#include <QString>

namespace kx2 {
class ChapterData;
class CourseData;
class PartData;
} // namespace kx2

namespace treelookup {

// The course of the account's tree with that identifier; null without a tree or such course.
kx2::CourseData *course(const QString &uuid);
// A chapter of the course, or a part of one of its chapters; null when none has the identifier.
kx2::ChapterData *chapterIn(const kx2::CourseData *course, const QString &uuid);
kx2::PartData *partIn(const kx2::CourseData *course, const QString &uuid);
// The same over every course of the account's tree.
kx2::ChapterData *chapter(const QString &uuid);
kx2::PartData *part(const QString &uuid);

} // namespace treelookup
