#include "cloud/protocol/tagged.h"

#include "cloud/crypto/keccak.h"

namespace corvane::cloud {

ce::Buffer str_tag(std::string_view label) {
  ce::Buffer out;
  ce::push_str(out, label);
  return out;
}

Hash h(std::string_view label, ce::Bytes data) {
  crypto::Sha3_256 hash;
  hash.absorb(str_tag(label));
  hash.absorb(data);
  return hash.finish();
}

}  // namespace corvane::cloud
