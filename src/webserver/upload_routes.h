// The upload and image routes in the server's route table: POST
// "/api/uploads", GET "/api/uploads/{convo}/{id}" and GET "/images/{id}",
// answered by the plain handlers of upload_handlers.h over this server's requests.
// The request head is judged before the body is read (an upload declared
// too large is refused at once). The web server streams an upload's body
// into the store itself (the POST route here takes a body read whole);
// stored files and images are answered as open files, sent in pieces.
// Any thread; blocking file work.
#pragma once

#include <optional>

#include "content/image_cache.h"
#include "state/upload_store.h"
#include "webserver/http_message.h"
#include "webserver/router.h"

namespace corvane::webserver {

// The routes; none for a request that is not theirs.
[[nodiscard]] RouteHandler upload_routes(state::UploadStore store, content::ImageCache cache);
// The answer to an upload whose head alone refuses it (bad query, type,
// declared length over the limit); none for every other request.
[[nodiscard]] RouteHandler upload_head_check(state::UploadStore store);

}  // namespace corvane::webserver
