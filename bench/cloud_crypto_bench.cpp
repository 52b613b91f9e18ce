// The cloud crypto beside the pinned noble implementation in the same run:
// ML-KEM-768 key generation, encapsulation and decapsulation, ML-DSA-65
// and -87 key generation, signing and verification, and SHA3-256 of 1 MiB
// (with OpenSSL's SHA3-256 as a third figure). Noble runs in one
// node child that times each operation itself, so the pipe is not counted.
// Run with random interleaving so ours and noble's repetitions alternate.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cloud/crypto/keccak.h"
#include "cloud/crypto/ml_dsa.h"
#include "cloud/crypto/ml_kem.h"

extern char** environ;

namespace {

namespace crypto = corvane::cloud::crypto;

// The node child: one line out, one line back.
class Noble {
 public:
  // Starts node with its standard input and output on two pipes. A failure leaves a null stream or
  // pid_ at -1, which run answers with -1, so the noble benchmarks are reported as errors while
  // ours still run.
  Noble() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without this the child would hold the write end of its own input open and never see it end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = NOBLE_SCRIPT, modules = NOBLE_MODULES, node = "node";
    char* argv[] = {node.data(), script.data(), modules.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends: while it held out[1] itself, a read from a dead child
    // would block instead of ending.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Noble() {
    // Closing the input first tells the child there is no more to come; waiting before that could
    // block for good.
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The nanoseconds of one run of `op`, or a negative value when the child
  // did not answer.
  double run(const char* op) {
    if (!to_ || !from_ || pid_ <= 0) return -1;
    std::fprintf(to_, "%s\n", op);
    // The stream to a pipe is buffered: unflushed, the request would stay here while fgets waits
    // for its answer.
    std::fflush(to_);
    char line[64];
    if (!std::fgets(line, sizeof line, from_)) return -1;
    char* end = nullptr;
    const double ns = std::strtod(line, &end);
    // A line that does not start with a number leaves end at line and counts as no answer.
    return end == line ? -1 : ns;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// Started by the first call and kept until the program exits, so the benchmarks and the summary
// share one child and its start-up is paid once.
Noble& noble() {
  static Noble n;
  return n;
}

// A fixed pattern in place of random bytes, wrapping at 256: bytes32(7, 225) starts 225, 232, 239,
// 246, 253, 4. It also carries on where bytes32(7, 1) stops, at 218.
std::array<std::uint8_t, 32> bytes32(int mul, int add) {
  std::array<std::uint8_t, 32> a;
  for (int i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(i * mul + add);
  return a;
}

const std::vector<std::uint8_t>& mib() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(1 << 20);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
  }();
  return data;
}

void ours_keygen(benchmark::State& state) {
  const auto d = bytes32(7, 1), z = bytes32(7, 225);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ml_kem_keygen(d, z));
}

void ours_encaps(benchmark::State& state) {
  // The key pair is made before the loop, so encapsulation alone is timed.
  const auto keys = crypto::ml_kem_keygen(bytes32(7, 1), bytes32(7, 225));
  const auto m = bytes32(3, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ml_kem_encaps(keys.encaps_key, m));
}

void ours_decaps(benchmark::State& state) {
  const auto keys = crypto::ml_kem_keygen(bytes32(7, 1), bytes32(7, 225));
  const auto enc = crypto::ml_kem_encaps(keys.encaps_key, bytes32(3, 2));
  // The loop dereferences enc, so a failure has to end the benchmark here.
  if (!enc) {
    state.SkipWithError("encapsulation failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ml_kem_decaps(keys.decaps_key.view(), enc->ciphertext));
}

void ours_sha3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sha3_256(mib()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void openssl_sha3(benchmark::State& state) {
  // Fetched once outside the loop, so the algorithm's lookup is not part of the time.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  std::array<unsigned char, 32> out;
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_Digest(mib().data(), mib().size(), out.data(), &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

// ML-DSA: one key per parameter set from a fixed seed. Signing walks
// through 256 messages with fixed randomness, the same on both sides, so
// both meet the same retries of the signing loop; verification checks the
// signature of the first message.
struct DsaKey {
  std::vector<std::uint8_t> pk, sk, sig;
};

std::array<std::uint8_t, 32> dsa_message(unsigned i) {
  auto m = bytes32(3, 2);
  // Changing the first byte alone gives 256 different messages; i = 256 is message 0 again.
  m[0] = static_cast<std::uint8_t>(i % 256);
  return m;
}

const DsaKey& dsa_key(crypto::MlDsaSet set) {
  // The signature stored here is of message 0, the one verification uses later. A failure aborts,
  // as signing and verification cannot be measured without the key and signature.
  static const auto make = [](crypto::MlDsaSet s) {
    const auto sizes = crypto::ml_dsa_sizes(s);
    DsaKey k{std::vector<std::uint8_t>(sizes.public_key), std::vector<std::uint8_t>(sizes.secret_key),
             std::vector<std::uint8_t>(sizes.signature)};
    if (!crypto::ml_dsa_keygen(s, bytes32(7, 1), k.pk, k.sk) ||
        !crypto::ml_dsa_sign(s, k.sk, dsa_message(0), {}, bytes32(5, 9), k.sig)) {
      std::abort();
    }
    return k;
  };
  // Both keys are made on the first call, whichever set is asked for, and returned by reference
  // afterwards.
  static const DsaKey k65 = make(crypto::MlDsaSet::k65), k87 = make(crypto::MlDsaSet::k87);
  return set == crypto::MlDsaSet::k65 ? k65 : k87;
}

// One call of `op` ("keygen", "sign" with message i, "verify") of ours.
bool ours_dsa(crypto::MlDsaSet set, const std::string& op, unsigned i) {
  const DsaKey& k = dsa_key(set);
  if (op == "keygen") {
    std::vector<std::uint8_t> pk(k.pk.size()), sk(k.sk.size());
    return crypto::ml_dsa_keygen(set, bytes32(7, 1), pk, sk);
  }
  if (op == "sign") {
    std::vector<std::uint8_t> sig(k.sig.size());
    return crypto::ml_dsa_sign(set, k.sk, dsa_message(i), {}, bytes32(5, 9), sig);
  }
  // Every other op string ends up here, and i plays no part.
  return crypto::ml_dsa_verify(set, k.pk, dsa_message(0), {}, k.sig);
}

void ours_dsa_op(benchmark::State& state, crypto::MlDsaSet set, const char* op) {
  // Starts again at 0 in each run, so repetitions walk through the same messages in the same
  // order.
  unsigned i = 0;
  for (auto _ : state) {
    if (!ours_dsa(set, op, i++)) {
      state.SkipWithError("ML-DSA failed");
      return;
    }
  }
}

void noble_op(benchmark::State& state, const char* op, std::int64_t bytes) {
  for (auto _ : state) {
    const double ns = noble().run(op);
    if (ns < 0) {
      state.SkipWithError("the noble child did not answer (node and tests/cloud/noble/node_modules needed)");
      return;
    }
    // The library takes seconds: an answer of 250000 ns is passed on as 0.00025. The benchmark
    // must be registered with UseManualTime for this value to count.
    state.SetIterationTime(ns * 1e-9);
  }
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

double time_of(const corvane::bench::Results& r, const std::string& name) {
  // A benchmark the command line left out, or that failed, has no entry and shows as 0. The unit
  // is the one it was registered with: microseconds, or milliseconds for SHA3-256.
  const auto it = r.find(name);
  return it == r.end() ? 0.0 : it->second.time;
}

// The median of single calls over 256 consecutive ones: signing's retries
// make its mean sit well above its median, and the target is the median.
double ours_dsa_median(crypto::MlDsaSet set, const char* op) {
  std::vector<double> us;
  // 256 calls meet each message of dsa_message once when signing. The clock is read around each
  // call, so the spread between single calls is kept.
  for (unsigned i = 0; i < 256; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!ours_dsa(set, op, i)) return 0;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return corvane::bench::median(us);
}

double noble_median(const std::string& op) {
  std::vector<double> us;
  for (unsigned i = 0; i < 256; ++i) {
    const double ns = noble().run(op.c_str());
    if (ns < 0) return 0;
    us.push_back(ns / 1e3);
  }
  return corvane::bench::median(us);
}

// The medians are not in the results: they are measured while the table prints, 256 calls a side
// for each of the six rows, even when the command line left ML-DSA out.
void dsa_summary(const corvane::bench::Results& r) {
  std::printf("\nML-DSA, microseconds per operation (mean of the fastest repetition; median of 256 calls):\n");
  std::printf("%-14s %10s %10s %12s %12s\n", "", "ours", "noble", "ours median", "noble median");
  for (const auto& [set, name] : {std::pair{crypto::MlDsaSet::k65, "65"}, std::pair{crypto::MlDsaSet::k87, "87"}}) {
    for (const char* op : {"keygen", "sign", "verify"}) {
      // Has to match the names main registers, such as ml_dsa_65_sign, or time_of finds nothing.
      const std::string bench = std::string("ml_dsa_") + name + "_" + op;
      const std::string o = op;
      const char* target = "";
      if (set == crypto::MlDsaSet::k65 && o == "sign") target = "   (target for our median: 1000)";
      if (set == crypto::MlDsaSet::k65 && o == "verify") target = "   (target for our median: 250)";
      std::printf("%-14s %10.1f %10.1f %12.1f %12.1f%s\n", (std::string(name) + " " + op).c_str(),
                  time_of(r, bench + "/ours/real_time"), time_of(r, bench + "/noble/manual_time"),
                  ours_dsa_median(set, op), noble_median(std::string("dsa") + name + "_" + op), target);
    }
  }
}

void summary(const corvane::bench::Results& r) {
  const char* ops[] = {"keygen", "encaps", "decaps"};
  std::printf("\nML-KEM-768, fastest repetition, microseconds per operation:\n");
  std::printf("%-10s %10s %10s %8s\n", "", "ours", "noble", "noble/ours");
  double ours_sum = 0, noble_sum = 0;
  for (const char* op : ops) {
    const double ours = time_of(r, std::string("ml_kem_") + op + "/ours/real_time");
    const double theirs = time_of(r, std::string("ml_kem_") + op + "/noble/manual_time");
    ours_sum += ours;
    noble_sum += theirs;
    std::printf("%-10s %10.1f %10.1f %9.1fx\n", op, ours, theirs, ours > 0 ? theirs / ours : 0.0);
  }
  std::printf("%-10s %10.1f %10.1f %9.1fx   (target for ours: 150)\n", "together", ours_sum, noble_sum,
              ours_sum > 0 ? noble_sum / ours_sum : 0.0);
  std::printf("\nSHA3-256 of 1 MiB, MB/s:\n");
  for (const char* who : {"ours", "openssl", "noble"}) {
    // The library adds the suffix: /manual_time for UseManualTime, /real_time for UseRealTime.
    const char* suffix = std::string(who) == "noble" ? "manual_time" : "real_time";
    const double ms = time_of(r, std::string("sha3_256_1mib/") + who + "/" + suffix);
    // Turns milliseconds for 1048576 bytes into MB/s, with a million bytes to the MB: 2.5 ms gives
    // about 419.
    std::printf("%-10s %10.0f%s\n", who, ms > 0 ? (1 << 20) / (ms * 1e-3) / 1e6 : 0.0,
                std::string(who) == "ours" ? "   (target: 400)" : "");
  }
  dsa_summary(r);
}

}  // namespace

// The benchmarks are registered before run, which picks from them by the command line. The lookups
// in summary rely on the exact names given here.
int main(int argc, char** argv) {
  using benchmark::RegisterBenchmark;
  const auto us = benchmark::kMicrosecond;
  RegisterBenchmark("ml_kem_keygen/ours", ours_keygen)->Unit(us)->UseRealTime();
  RegisterBenchmark("ml_kem_keygen/noble", noble_op, "keygen", 0)->Unit(us)->UseManualTime();
  RegisterBenchmark("ml_kem_encaps/ours", ours_encaps)->Unit(us)->UseRealTime();
  RegisterBenchmark("ml_kem_encaps/noble", noble_op, "encaps", 0)->Unit(us)->UseManualTime();
  RegisterBenchmark("ml_kem_decaps/ours", ours_decaps)->Unit(us)->UseRealTime();
  RegisterBenchmark("ml_kem_decaps/noble", noble_op, "decaps", 0)->Unit(us)->UseManualTime();
  for (const auto& [set, name] : {std::pair{crypto::MlDsaSet::k65, "65"}, std::pair{crypto::MlDsaSet::k87, "87"}}) {
    for (const char* op : {"keygen", "sign", "verify"}) {
      const std::string bench = std::string("ml_dsa_") + name + "_" + op;
      // op points at a string literal, so it is still valid when the benchmark runs after this
      // loop has ended.
      RegisterBenchmark((bench + "/ours").c_str(), ours_dsa_op, set, op)->Unit(us)->UseRealTime();
      // The closure owns noble_name, because noble_op takes a bare pointer and runs later, when a
      // string local to this loop would be gone.
      RegisterBenchmark((bench + "/noble").c_str(),
                        [noble_name = std::string("dsa") + name + "_" + op](benchmark::State& state) {
                          noble_op(state, noble_name.c_str(), 0);
                        })
          ->Unit(us)
          ->UseManualTime();
    }
  }
  const auto ms = benchmark::kMillisecond;
  RegisterBenchmark("sha3_256_1mib/ours", ours_sha3)->Unit(ms)->UseRealTime();
  RegisterBenchmark("sha3_256_1mib/openssl", openssl_sha3)->Unit(ms)->UseRealTime();
  RegisterBenchmark("sha3_256_1mib/noble", noble_op, "sha3_1mib", 1 << 20)->Unit(ms)->UseManualTime();
  return corvane::bench::run(argc, argv, summary);
}
