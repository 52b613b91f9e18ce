// The upload and image routes in the server's route table: POST
// "/api/uploads", GET "/api/uploads/{convo}/{id}" and GET "/images/{id}",
// answered by the plain handlers of web_api over this server's requests.
// The request head is judged before the body is read (an upload declared
// too large is refused at once). Any thread; blocking file work.
#pragma once

#include <optional>

#include "images/image_cache.h"
#include "state/upload_store.h"
#include "ui/web/http_message.h"
#include "ui/web/router.h"

namespace corvane::ui::web {

// The routes; none for a request that is not theirs.
[[nodiscard]] RouteHandler upload_routes(state::UploadStore store, images::ImageCache cache);
// The answer to an upload whose head alone refuses it (bad query, type,
// declared length over the limit); none for every other request.
[[nodiscard]] RouteHandler upload_head_check(state::UploadStore store);

}  // namespace corvane::ui::web
