/* A qemu TCG plugin that counts the guest instructions a program executes
 * between two marker functions, split by the symbol each instruction belongs
 * to. scripts/arm64-instructions.sh builds it and runs the AArch64 encode
 * driver (bench/arm64/encode_once.cpp) under qemu-aarch64 with it.
 *
 *   qemu-aarch64 -L / -plugin ./count_plugin.so,begin=rjcount_begin,end=rjcount_end,out=FILE prog
 *
 * Counting: when qemu translates a block, every run of consecutive
 * instructions that belong to one symbol gets an inline add of the run's
 * length to that symbol's counter, made each time the block executes (the
 * inline form costs no call per block). One more inline add counts every
 * instruction of the process. A block that starts in the begin (end) marker
 * function also gets a call that snapshots the counters: what the counters
 * gained between a begin and the following end is the window's count. An
 * instruction is counted when its block starts; a block left early by a
 * fault would over-count, which does not happen in an encode.
 *
 * Symbols come from qemu's own lookup in the program's ELF symbol table, so
 * the program is linked statically (libjpeg-turbo, libc and all): shared
 * libraries' symbols are not seen by qemu's lookup.
 *
 * Output, at exit, to FILE (or qemu's log): a line "windows N", a line
 * "total T" (instructions inside the windows), then one line per symbol
 * with its window instructions, largest first.
 *
 * qemu ships no development header for plugins here, so the few entry points
 * used are declared below; they are qemu's stable plugin C interface at
 * version 1 (qemu 6.0 to 8.x). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t id,
                                                      struct qemu_plugin_tb *tb));
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb,
                                          void (*cb)(unsigned int vcpu_index, void *userdata),
                                          enum qemu_plugin_cb_flags flags, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
const char *qemu_plugin_insn_symbol(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id,
                                    void (*cb)(qemu_plugin_id_t id, void *userdata),
                                    void *userdata);
void qemu_plugin_outs(const char *string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One counter per symbol, found by the address of its name (qemu hands out
 * the same string for every instruction of a symbol). Records are never
 * freed: translated blocks keep pointers to their counters. */
struct Counter {
    const char *name;
    uint64_t count;  /* every execution, bumped by the inline adds */
    uint64_t base;   /* count at the open window's begin */
    uint64_t window; /* summed over closed windows */
    struct Counter *next;
};

enum { kBuckets = 4096 };
static struct Counter *buckets[kBuckets];
static struct Counter everything = {"(all)", 0, 0, 0, NULL};
static struct Counter *all_counters[1 << 16];
static size_t n_counters;
static const char *begin_name = "rjcount_begin";
static const char *end_name = "rjcount_end";
static const char *out_path;
static uint64_t windows;
static int window_open;

static struct Counter *CounterFor(const char *name) {
    const char *key = name != NULL ? name : "(no symbol)";
    size_t h = ((uintptr_t)key >> 4) % kBuckets;
    for (struct Counter *c = buckets[h]; c != NULL; c = c->next) {
        if (c->name == key) return c;
    }
    if (n_counters == sizeof all_counters / sizeof all_counters[0]) return &everything;
    struct Counter *c = calloc(1, sizeof *c);
    if (c == NULL) abort();
    c->name = key;
    c->next = buckets[h];
    buckets[h] = c;
    all_counters[n_counters++] = c;
    return c;
}

static void Begin(unsigned int vcpu, void *udata) {
    (void)vcpu;
    (void)udata;
    for (size_t i = 0; i < n_counters; ++i)
        all_counters[i]->base = all_counters[i]->count;
    everything.base = everything.count;
    window_open = 1;
}

static void End(unsigned int vcpu, void *udata) {
    (void)vcpu;
    (void)udata;
    if (!window_open) return;
    for (size_t i = 0; i < n_counters; ++i)
        all_counters[i]->window += all_counters[i]->count - all_counters[i]->base;
    everything.window += everything.count - everything.base;
    window_open = 0;
    ++windows;
}

static void Translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (n == 0) return;
    const char *first = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
    /* The snapshot runs before the block's own adds, so the begin block is
     * inside the window and the end block outside: a few instructions. */
    if (first != NULL && strcmp(first, begin_name) == 0)
        qemu_plugin_register_vcpu_tb_exec_cb(tb, Begin, QEMU_PLUGIN_CB_NO_REGS, NULL);
    if (first != NULL && strcmp(first, end_name) == 0)
        qemu_plugin_register_vcpu_tb_exec_cb(tb, End, QEMU_PLUGIN_CB_NO_REGS, NULL);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &everything.count, n);
    size_t start = 0;
    const char *run = first;
    for (size_t i = 1; i <= n; ++i) {
        const char *sym = i < n ? qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, i)) : NULL;
        if (i < n && sym == run) continue;
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                                 &CounterFor(run)->count, i - start);
        start = i;
        run = sym;
    }
}

static int ByWindowDescending(const void *a, const void *b) {
    const struct Counter *x = *(const struct Counter *const *)a;
    const struct Counter *y = *(const struct Counter *const *)b;
    return x->window < y->window ? 1 : x->window > y->window ? -1 : strcmp(x->name, y->name);
}

static void Report(qemu_plugin_id_t id, void *udata) {
    (void)id;
    (void)udata;
    qsort(all_counters, n_counters, sizeof all_counters[0], ByWindowDescending);
    FILE *out = out_path != NULL ? fopen(out_path, "w") : NULL;
    char line[512];
    snprintf(line, sizeof line, "windows %llu\ntotal %llu\n", (unsigned long long)windows,
             (unsigned long long)everything.window);
    if (out != NULL) {
        fputs(line, out);
    } else {
        qemu_plugin_outs(line);
    }
    for (size_t i = 0; i < n_counters && all_counters[i]->window != 0; ++i) {
        snprintf(line, sizeof line, "%llu %s\n", (unsigned long long)all_counters[i]->window,
                 all_counters[i]->name);
        if (out != NULL) {
            fputs(line, out);
        } else {
            qemu_plugin_outs(line);
        }
    }
    if (out != NULL) fclose(out);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const void *info, int argc,
                                                               char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "begin=", 6) == 0) {
            begin_name = argv[i] + 6;
        } else if (strncmp(argv[i], "end=", 4) == 0) {
            end_name = argv[i] + 4;
        } else if (strncmp(argv[i], "out=", 4) == 0) {
            out_path = argv[i] + 4;
        } else {
            fprintf(stderr, "count_plugin: unknown argument %s (begin=, end=, out=)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, Translated);
    qemu_plugin_register_atexit_cb(id, Report, NULL);
    return 0;
}
