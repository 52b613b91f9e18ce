// The protocol's domain-separation labels. Every device must use the very
// same bytes: these texts were chosen once and never change (a change
// splits every chain, letter and handshake from the devices that have
// the old ones). Each is used through its tag (str_tag) except the two
// session-key labels, which go bare into HKDF as its info.
#pragma once

#include <string_view>

namespace corvane::cloud::labels {

inline constexpr std::string_view kChainEntryHash = "cv1-chain-entry";       // 15
inline constexpr std::string_view kChainEntrySign = "cv1-chain-sign";        // 14
inline constexpr std::string_view kCheckCode = "cv1-code";                   // 8
inline constexpr std::string_view kLetterSign = "cv1-letter-sign";           // 15
inline constexpr std::string_view kLetterAad = "cv1-letter-aead";            // 15
inline constexpr std::string_view kTranscript1 = "cv1-hs-tr-1";              // 11
inline constexpr std::string_view kTranscript2 = "cv1-hs-tr-2";              // 11
inline constexpr std::string_view kTranscript3 = "cv1-hs-tr-3";              // 11
inline constexpr std::string_view kResponderSign = "cv1-hs-sign-r";          // 13
inline constexpr std::string_view kInitiatorSign = "cv1-hs-sign-i";          // 13
inline constexpr std::string_view kKeyInitiatorToResponder = "cv1-key-i2r";  // 11, bare
inline constexpr std::string_view kKeyResponderToInitiator = "cv1-key-r2i";  // 11, bare
inline constexpr std::string_view kRelayHello = "cv1-relay-signin";          // 16

static_assert(kChainEntryHash.size() == 15 && kChainEntrySign.size() == 14 && kCheckCode.size() == 8 &&
              kLetterSign.size() == 15 && kLetterAad.size() == 15 && kTranscript1.size() == 11 &&
              kTranscript2.size() == 11 && kTranscript3.size() == 11 && kResponderSign.size() == 13 &&
              kInitiatorSign.size() == 13 && kKeyInitiatorToResponder.size() == 11 &&
              kKeyResponderToInitiator.size() == 11 && kRelayHello.size() == 16);

}  // namespace corvane::cloud::labels
