#include "pairing/phrase.h"

#include <openssl/sha.h>

#include <array>

namespace olink::pairing {
namespace {

// 256 words, alphabetical; index = one digest byte.
constexpr std::array<std::string_view, 256> kWords = {
    "able", "acid", "aged", "also", "area", "army", "away", "baby", "back", "ball", "band", "bank", "base", "bath",
    "bear", "beat", "bell", "belt", "best", "bird", "blue", "boat", "body", "bone", "book", "born", "both", "bowl",
    "burn", "busy", "cake", "call", "calm", "camp", "card", "care", "cart", "case", "cash", "cave", "cell", "chef",
    "city", "clay", "club", "coal", "coat", "code", "coin", "cold", "cook", "cool", "copy", "corn", "cost", "crew",
    "crop", "cube", "cure", "dark", "data", "date", "dawn", "deal", "deep", "deer", "desk", "dial", "dish", "dock",
    "door", "dove", "draw", "drum", "duck", "dust", "east", "easy", "echo", "edge", "face", "fact", "fair", "farm",
    "fast", "fern", "film", "fire", "fish", "five", "flag", "flat", "foam", "fold", "food", "foot", "fork", "form",
    "four", "free", "frog", "fuel", "full", "game", "gate", "gift", "glow", "goal", "gold", "good", "gray", "grid",
    "grow", "hall", "hand", "harp", "hawk", "head", "heat", "herb", "hero", "hill", "home", "hook", "hope", "horn",
    "huge", "idea", "iron", "item", "jade", "jazz", "join", "jump", "keen", "kind", "king", "kite", "knee", "knot",
    "lake", "lamp", "land", "lane", "last", "leaf", "lime", "line", "lion", "list", "loaf", "lock", "loft", "long",
    "loop", "lush", "mail", "main", "mask", "meal", "mild", "milk", "mint", "mist", "moon", "moss", "move", "nest",
    "news", "nice", "note", "oak",  "open", "oval", "page", "palm", "park", "path", "peak", "pear", "pine", "pink",
    "plan", "plum", "pond", "port", "pull", "pure", "quiz", "race", "rain", "ramp", "reef", "rest", "rice", "ring",
    "road", "rock", "roof", "room", "rope", "rose", "ruby", "safe", "sail", "salt", "sand", "seal", "seed", "shoe",
    "silk", "sing", "site", "snow", "soap", "sofa", "soil", "song", "soup", "star", "step", "surf", "swan", "tail",
    "tall", "team", "tent", "tide", "tile", "time", "toad", "tool", "town", "tree", "trip", "tune", "twin", "vase",
    "vest", "view", "vine", "wave", "west", "wide", "wind", "wing", "wise", "wolf", "wood", "wool", "yard", "year",
    "yoga", "zero", "zinc", "zone",
};

}  // namespace

std::string key_text(const config::Key& key) {
  if (key.kty == "EC") return "EC|" + key.crv + "|" + key.x + "|" + key.y;
  if (key.kty == "OKP") return "OKP|" + key.crv + "|" + key.x;
  return "RSA|" + key.n + "|" + key.e;
}

std::string phrase(std::string_view device_public_key, std::string_view credential_id, const config::Key& key) {
  std::string text = std::string(device_public_key) + "|" + std::string(credential_id) + "|" + key_text(key);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string words;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) words += ' ';
    words += kWords[digest[i]];
  }
  return words;
}

}  // namespace olink::pairing
