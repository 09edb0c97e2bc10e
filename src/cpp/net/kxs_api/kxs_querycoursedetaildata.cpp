/*
 * Posts the shared sliced-course body for a course id to the course-detail path and hands back the
 * reply text unchanged.
 */
#include "net/kxs_api/kxs_querycoursedetaildata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_QueryCourseDetailData::request(int courseId, std::string *reply)
{
    return postParsed(cat::kPathKxsCourseDetail, kx::catalogue::slicedCourseBody(courseId), reply);
}
