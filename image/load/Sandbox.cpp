#include "Sandbox.h"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "Protocol.h"

#ifdef GREY_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Owns the filter while it is built; released whether or not it was loaded.
class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
  ~Filter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool ok() const { return ctx_ != nullptr && ok_; }

  // The call, whatever its arguments.
  void Allow(int call) { Add(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 0)); }
  // The call when argument `arg` equals one of `values`: a rule each.
  void AllowWhen(int call, unsigned arg, std::initializer_list<scmp_datum_t> values) {
    for (scmp_datum_t v : values)
      Add(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 1, SCMP_CMP(arg, SCMP_CMP_EQ, v)));
  }
  // The call fails with `error` instead of killing.
  void Fail(int call, int error) { Add(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(error), call, 0)); }
  // The call when argument `arg` has none of the bits in `mask`.
  void AllowWithout(int call, unsigned arg, scmp_datum_t mask) {
    Add(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 1, SCMP_CMP(arg, SCMP_CMP_MASKED_EQ, mask, 0)));
  }
  // The call when argument `arg` has none of the bits in `mask` and the bits
  // `otherMask` of argument `other` are exactly `otherBits`.
  void AllowWithoutAnd(int call, unsigned arg, scmp_datum_t mask, unsigned other, scmp_datum_t otherMask,
                       scmp_datum_t otherBits) {
    Add(seccomp_rule_add(ctx_, SCMP_ACT_ALLOW, call, 2, SCMP_CMP(arg, SCMP_CMP_MASKED_EQ, mask, 0),
                         SCMP_CMP(other, SCMP_CMP_MASKED_EQ, otherMask, otherBits)));
  }

  // A system call of another ABI (i386, x32) on this machine is killed too.
  bool Load() {
    Add(seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS));
    // Every thread of the helper, the decoders' workers started before it too.
    Add(seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1));
    return ok() && seccomp_load(ctx_) == 0;
  }

 private:
  void Add(int result) { ok_ = ok_ && result == 0; }
  scmp_filter_ctx ctx_;
  bool ok_ = true;
};

#ifdef GREY_SANITIZED
// A sanitizer's report names the module of every frame (unsymbolized, as
// file+offset) from a list read out of /proc/self/maps when first needed,
// and a report on a signal reads the maps again: under the filter those
// reads fail, so the list and the maps are read and kept now.
void PrepareSanitizerReports() {
  char frame[256];
  __sanitizer_symbolize_pc(__builtin_return_address(0), "%m", frame, sizeof frame);
  __sanitizer_sandbox_on_notify(nullptr);
}
#endif

}  // namespace

#ifdef GREY_SANITIZED
// UndefinedBehaviorSanitizer (a runtime of its own under GCC) reads its
// options at its first report, from /proc/self/environ, which it cannot read
// then: these are the ones it goes by, the test runs' own and what the
// sandbox needs (the helper's environment says the same).
extern "C" const char* __ubsan_default_options() {
  return "symbolize=0:color=never:print_stacktrace=1:halt_on_error=1";
}
#endif

bool EnterDecoderSandbox() {
#ifdef GREY_SANITIZED
  PrepareSanitizerReports();
#endif
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  Filter f;
  if (!f.ok()) return false;

  // The descriptors it holds: the file (already mapped), standard output and
  // error (the null device, or in sanitized builds the parent's error output
  // for a sanitizer's report), and the socket to the parent.
  f.AllowWhen(SCMP_SYS(read), 0, {kHelperFileFd, kHelperSocketFd});
  f.AllowWhen(SCMP_SYS(write), 0, {1, 2, kHelperSocketFd});
  f.AllowWhen(SCMP_SYS(writev), 0, {1, 2});  // the C library's last words on a corrupted heap
  f.AllowWhen(SCMP_SYS(sendto), 0, {kHelperSocketFd});
  f.AllowWhen(SCMP_SYS(recvfrom), 0, {kHelperSocketFd});

  // Memory, as the allocator and the decoders use it; never executable, so
  // that data a decoder was made to write cannot become code. New mappings
  // are private and anonymous only: the file and the shared picture are
  // mapped before the filter, and no descriptor is mapped after it, nor
  // shared memory made, which would not count as private writable memory
  // and so escape the memory limit.
  f.AllowWithoutAnd(SCMP_SYS(mmap), 2, PROT_EXEC, 3, MAP_TYPE | MAP_ANONYMOUS, MAP_PRIVATE | MAP_ANONYMOUS);
  f.AllowWithout(SCMP_SYS(mprotect), 2, PROT_EXEC);
  for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)}) f.Allow(call);

  // Time, locks, signal returns, the way out.
  for (int call : {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
                   SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(rt_sigreturn), SCMP_SYS(restart_syscall),
                   SCMP_SYS(exit), SCMP_SYS(exit_group)})
    f.Allow(call);

  // abort() (a failed assertion in a decoder, the allocator finding its heap
  // corrupted) must still end in SIGABRT: it blocks and resets signals and
  // sends SIGABRT to itself, and nothing else may be signalled.
  const scmp_datum_t self = static_cast<scmp_datum_t>(::getpid());
  for (int call : {SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction)})
    f.Allow(call);
  f.AllowWhen(SCMP_SYS(tgkill), 0, {self});
  f.AllowWhen(SCMP_SYS(kill), 0, {self});

#ifdef GREY_SANITIZED
  // AddressSanitizer, before every call that does not return (abort,
  // longjmp, a throw), asks where the signal stack is.
  f.AllowWhen(SCMP_SYS(sigaltstack), 0, {0});
  // The sanitizer runtimes read /proc/self (maps, exe, cmdline, environ)
  // in a report, through the old open and readlink calls that nothing else
  // here makes (the C library opens with openat): those fail rather than
  // kill, and the runtimes go on with what they kept. Nothing is opened.
  f.Fail(SCMP_SYS(open), EACCES);
  f.Fail(SCMP_SYS(readlink), EACCES);
#endif

  return f.Load();
}
