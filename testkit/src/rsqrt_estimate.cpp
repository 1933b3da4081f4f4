// Preloaded into a test program (LD_PRELOAD) to give the interface toolkit a reciprocal
// square-root estimate of our choosing. The toolkit, a prebuilt library, normalises every
// stroke and fringe direction with SSE's rsqrtss, whose result differs by processor maker
// within a relative error of 1.5 * 2^-12. Here each rsqrtss in the toolkit's code becomes a
// trap whose handler writes an estimate at that bound, so one machine can check that a test
// holds for every processor:
//   ZORVA_TEST_RSQRT=low    every estimate 1.5 * 2^-12 below the exact value
//   ZORVA_TEST_RSQRT=high   every estimate 1.5 * 2^-12 above it
//   ZORVA_TEST_RSQRT=mixed  anywhere between, varying with the input as a hardware table does
// Programs without the toolkit (the shell, the display server) are left alone. A program
// that has the toolkit but no rsqrtss in it stops with a message, so a lane that would test
// nothing fails instead of passing.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kBound = 1.5 / 4096.0;

enum class Mode { Low, High, Mixed };

// One rewritten rsqrtss: where it starts, how long it is, its destination and source xmm.
struct Site {
  std::uintptr_t at = 0;
  unsigned length = 0, dst = 0, src = 0;
};

constexpr int kMaxSites = 64;
Site g_sites[kMaxSites];
int g_count = 0;
Mode g_mode = Mode::Low;
bool g_installed = false;
struct sigaction g_program_handler {};  // what the program asked for SIGILL

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
SigactionFn real_sigaction() {
  static const auto real = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
  return real;
}

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "rsqrt estimate: %s\n", why);
  std::_Exit(70);
}

float estimate(float x) {
  if (!(x > 0.0f) || !std::isfinite(x)) return 1.0f / std::sqrt(x);  // 0, negatives, inf, NaN as the hardware
  double f = 1.0;
  switch (g_mode) {
    case Mode::Low: f = 1.0 - kBound; break;
    case Mode::High: f = 1.0 + kBound; break;
    case Mode::Mixed: {
      std::uint32_t h;
      std::memcpy(&h, &x, sizeof h);
      h ^= h >> 16;
      h *= 0x7feb352dU;
      h ^= h >> 15;
      h *= 0x846ca68bU;
      h ^= h >> 16;
      f = 1.0 + kBound * (static_cast<double>(h) / 2147483647.5 - 1.0);
      break;
    }
  }
  return static_cast<float>(f / std::sqrt(static_cast<double>(x)));
}

void on_trap(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto rip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  for (int i = 0; i < g_count; ++i) {
    const Site& s = g_sites[i];
    if (s.at != rip) continue;
    auto& xmm = uc->uc_mcontext.fpregs->_xmm;
    float x;
    std::memcpy(&x, &xmm[s.src].element[0], sizeof x);
    const float r = estimate(x);
    std::memcpy(&xmm[s.dst].element[0], &r, sizeof r);  // rsqrtss keeps the upper lanes
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip + s.length);
    return;
  }
  // Not ours: what the program would have had (its crash hook, or the default).
  const struct sigaction& h = g_program_handler;
  if ((h.sa_flags & SA_SIGINFO) != 0 && h.sa_sigaction != nullptr) return h.sa_sigaction(sig, info, context);
  if ((h.sa_flags & SA_SIGINFO) == 0 && h.sa_handler != SIG_DFL && h.sa_handler != SIG_IGN) return h.sa_handler(sig);
  real_sigaction()(SIGILL, &h, nullptr);
}

// rsqrtss xmm, xmm: F3 [REX] 0F 52 with a register operand. Each becomes ud2 (0F 0B); the
// bytes after it are never run, since the handler resumes past the whole instruction.
void rewrite(std::uintptr_t start, std::size_t size) {
  auto* p = reinterpret_cast<unsigned char*>(start);
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    if (p[i] != 0xF3) continue;
    std::size_t k = i + 1;
    const unsigned rex = (p[k] & 0xF0) == 0x40 ? p[k++] : 0;
    if (k + 3 > size || p[k] != 0x0F || p[k + 1] != 0x52 || (p[k + 2] & 0xC0) != 0xC0) continue;
    const unsigned modrm = p[k + 2];
    if (g_count == kMaxSites) stop("more rsqrtss sites than expected in the toolkit");
    Site& s = g_sites[g_count++];
    s = {start + i, static_cast<unsigned>(k + 3 - i), ((modrm >> 3) & 7) | ((rex & 4) != 0 ? 8u : 0u),
         (modrm & 7) | ((rex & 1) != 0 ? 8u : 0u)};
    const long page = sysconf(_SC_PAGESIZE);
    const std::uintptr_t first = s.at & ~static_cast<std::uintptr_t>(page - 1);
    if (mprotect(reinterpret_cast<void*>(first), static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
      stop("cannot make the toolkit's code writable");
    p[i] = 0x0F;
    p[i + 1] = 0x0B;
    i = k + 2;
  }
}

int program_bias(dl_phdr_info* info, size_t, void* out) {
  *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
  return 1;  // the first entry is the program itself
}

// The toolkit's functions: its classes and namespace (ImDrawList, ImGui, ImFont...) and its
// free functions, all named Im*.
bool toolkit_symbol(const char* name) {
  if (std::strncmp(name, "_ZN", 3) == 0) name += 3;
  else if (std::strncmp(name, "_Z", 2) == 0) name += 2;
  else return false;
  if (*name < '1' || *name > '9') return false;
  while (*name >= '0' && *name <= '9') ++name;
  return name[0] == 'I' && name[1] == 'm';
}

__attribute__((constructor)) void install() {
  const char* how = std::getenv("ZORVA_TEST_RSQRT");
  if (how == nullptr) return;
  if (std::strcmp(how, "low") == 0) g_mode = Mode::Low;
  else if (std::strcmp(how, "high") == 0) g_mode = Mode::High;
  else if (std::strcmp(how, "mixed") == 0) g_mode = Mode::Mixed;
  else stop("ZORVA_TEST_RSQRT takes low, high or mixed");

  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return;
  void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  const auto* base = static_cast<const unsigned char*>(map);
  std::uintptr_t bias = 0;
  dl_iterate_phdr(program_bias, &bias);
  bool has_toolkit = false;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB) continue;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
    const char* names = reinterpret_cast<const char*>(base + sh[sh[i].sh_link].sh_offset);
    for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& s = syms[k];
      if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_size == 0 || !toolkit_symbol(names + s.st_name)) continue;
      has_toolkit = true;
      rewrite(bias + s.st_value, s.st_size);
    }
  }
  munmap(map, static_cast<std::size_t>(st.st_size));
  if (!has_toolkit) return;
  if (g_count == 0) stop("the toolkit in this program has no rsqrtss to vary");
  struct sigaction trap {};
  trap.sa_sigaction = on_trap;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (real_sigaction()(SIGILL, &trap, &g_program_handler) != 0) stop("cannot install the SIGILL handler");
  g_installed = true;
}

}  // namespace

// The program's own SIGILL handler (a crash hook) is kept aside and runs for every trap that
// is not one of ours.
extern "C" int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  if (sig != SIGILL || !g_installed) return real_sigaction()(sig, act, old);
  if (old != nullptr) *old = g_program_handler;
  if (act != nullptr) g_program_handler = *act;
  return 0;
}

extern "C" sighandler_t signal(int sig, sighandler_t handler) {
  struct sigaction act {}, old {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  if (sigaction(sig, &act, &old) != 0) return SIG_ERR;
  return old.sa_handler;
}
