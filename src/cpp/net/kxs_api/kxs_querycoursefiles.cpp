/*
 * Posts the same sliced-course body as the detail query to the course-files path and returns the
 * reply text.
 */
#include "net/kxs_api/kxs_querycoursefiles.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_QueryCourseFiles::request(int courseId, std::string *reply)
{
    return postParsed(cat::kPathKxsCourseFiles, kx::catalogue::slicedCourseBody(courseId), reply);
}
