#include "index/index.h"
#include "index/item.h"

namespace olink::index {

// The longest path the wide calls take (in UTF-16 units, which never outnumber the
// UTF-8 bytes counted here).
const std::size_t kPathLimit = 32'767;

std::optional<Item> look_item(platform::Native at, const std::string& name) {
  auto info = platform::look_at(at, name);
  if (!info) return std::nullopt;
  return Item{.kind = info->kind, .size = info->size, .modified = info->modified, .created = info->created};
}

}  // namespace olink::index
