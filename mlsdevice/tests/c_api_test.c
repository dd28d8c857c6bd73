/* The C interface, exercised from C. */
#define _XOPEN_SOURCE 700
#include <quv_mls.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <ftw.h>
#include <unistd.h>
#endif

/* Counts failed checks; checks log and carry on, and main turns a nonzero count into exit status
   1. */
static int failures = 0;

/* Logs the failed condition with its file and line and counts it without stopping, so one run
   reports every failure. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Evaluates expr once into got_. The tests expect 0 for success, 1 for rejected arguments and 2
   for operations that fail. */
#define CHECK_STATUS(want, expr)                                          \
  do {                                                                    \
    int got_ = (expr);                                                    \
    if (got_ != (want)) {                                                 \
      fprintf(stderr, "%s:%d: %s gave %d, want %d\n", __FILE__, __LINE__, \
              #expr, got_, (want));                                       \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* The run's temporary directory, filled in by mkdtemp in main; every device directory is built
   under it and removed at the end. */
static char root[64];

#ifdef _WIN32
/* The C runtime's forms; Windows has no modes to give a folder. */
#define mkdir(path, mode) _mkdir(path)

/* Gives Windows POSIX mkdtemp behaviour: _mktemp fills the X's in place and _mkdir creates the
   directory; NULL if either step fails. */
static char *mkdtemp(char *template_path) {
  if (_mktemp(template_path) == NULL || _mkdir(template_path) != 0) {
    return NULL;
  }
  return template_path;
}

/* Windows recursive delete: each subdirectory is emptied before the directory itself is removed,
   since _rmdir needs an empty directory. */
static void remove_tree(const char *dir) {
  char pattern[512];
  struct _finddata_t entry;
  intptr_t find;
  snprintf(pattern, sizeof pattern, "%s/*", dir);
  find = _findfirst(pattern, &entry);
  if (find != -1) {
    do {
      char path[512];
      /* The listing includes . and .., and recursing into them would climb out of dir. */
      if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) {
        continue;
      }
      snprintf(path, sizeof path, "%s/%s", dir, entry.name);
      if (entry.attrib & _A_SUBDIR) {
        remove_tree(path);
      } else {
        remove(path);
      }
    } while (_findnext(find, &entry) == 0);
    _findclose(find);
  }
  _rmdir(dir);
}
#else
/* nftw calls this for each entry; because the walk is depth-first, each directory is already empty
   when remove reaches it. */
static int remove_entry(const char *path, const struct stat *st, int flag,
                        struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static void remove_tree(const char *dir) {
  /* FTW_DEPTH visits children before their directory, and FTW_PHYS does not follow symbolic links;
     16 caps the descriptors nftw keeps open. */
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
#endif

/* Builds root/name into out, truncated by snprintf to n bytes. */
static void path_in_root(char *out, size_t n, const char *name) {
  snprintf(out, n, "%s/%s", root, name);
}

/* Accepts lowercase hex only; an uppercase letter gives -1 like any other character. */
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* The status-1 rules, shared by every function. */
static void test_invalid_arguments(const char *dir) {
  unsigned char byte = 1;
  unsigned char *out = NULL, *out2 = NULL, *out3 = NULL, *out4 = NULL;
  unsigned long long len = 0, len2 = 0, len3 = 0, len4 = 0, epoch = 0;
  /* NULL and byte strings that every function must refuse as a directory. */
  const char *bad_dirs[] = {NULL, "\xff", "a\xc0\xaf", "\xed\xa0\x80"};
  /* 129 x's plus a terminator: one byte over the 128-byte identity that test_device accepts. */
  char id129[130];
  size_t i;
  memset(id129, 'x', 129);
  id129[129] = 0;

  /* Every function is called with each bad directory while its other arguments are valid, so
     status 1 can only come from the directory. */
  for (i = 0; i < sizeof bad_dirs / sizeof bad_dirs[0]; ++i) {
    const char *d = bad_dirs[i];
    CHECK_STATUS(
        1, quv_mls_add_member(d, "g", &byte, 1, &out, &len, &out2, &len2));
    CHECK_STATUS(1, quv_mls_add_member_full(d, "g", &byte, 1, &out, &len, &out2,
                                            &len2, &out3, &len3, &out4, &len4));
    CHECK_STATUS(1, quv_mls_apply_commit(d, "g", &byte, 1, &epoch));
    CHECK_STATUS(1, quv_mls_create_group(d, "g"));
    CHECK_STATUS(1, quv_mls_delete_signature_key(d));
    CHECK_STATUS(1, quv_mls_ensure_device(d, "quv", &out, &len));
    CHECK_STATUS(1, quv_mls_epoch(d, "g", &epoch));
    CHECK_STATUS(1, quv_mls_export_signature_key(d, &out, &len));
    CHECK_STATUS(1, quv_mls_join_welcome(d, "quv", &byte, 1, &out, &len));
    CHECK_STATUS(1, quv_mls_key_package(d, &out, &len));
    CHECK_STATUS(1, quv_mls_open_message(d, "g", &byte, 1, &out, &len));
    CHECK_STATUS(1, quv_mls_put_signature_key(d, &byte, 1));
    CHECK_STATUS(1, quv_mls_ratchet_tree(d, "g", &out, &len));
    CHECK_STATUS(1, quv_mls_remove_member(d, "g", &byte, 1, &out, &len));
    CHECK_STATUS(1, quv_mls_remove_member_full(d, "g", &byte, 1, &out, &len,
                                               &out2, &len2, &out3, &len3));
    CHECK_STATUS(1, quv_mls_seal(d, "g", &byte, 1, &out, &len));
  }

  /* Group ids: NULL or not UTF-8. */
  CHECK_STATUS(1, quv_mls_epoch(dir, NULL, &epoch));
  CHECK_STATUS(1, quv_mls_epoch(dir, "\x80", &epoch));
  CHECK_STATUS(1, quv_mls_seal(dir, "\xf5\x80\x80\x80", &byte, 1, &out, &len));
  /* An empty group id is refused here with 1, while quv_mls_epoch gives 2 for it in
     test_group_life. */
  CHECK_STATUS(1, quv_mls_create_group(dir, ""));

  /* Identities: NULL, not UTF-8, 0 or 129 bytes. */
  CHECK_STATUS(1, quv_mls_ensure_device(dir, NULL, &out, &len));
  CHECK_STATUS(1, quv_mls_ensure_device(dir, "\xc3", &out, &len));
  CHECK_STATUS(1, quv_mls_ensure_device(dir, "", &out, &len));
  /* Identity lengths of 0 and 129 bytes give 1; 128 bytes is accepted in test_device. */
  CHECK_STATUS(1, quv_mls_ensure_device(dir, id129, &out, &len));
  CHECK_STATUS(1, quv_mls_join_welcome(dir, "", &byte, 1, &out, &len));
  CHECK_STATUS(1, quv_mls_join_welcome(dir, id129, &byte, 1, &out, &len));

  /* Zero lengths and NULL inputs where bytes are required. */
  CHECK_STATUS(1, quv_mls_seal(dir, "g", &byte, 0, &out, &len));
  CHECK_STATUS(1, quv_mls_seal(dir, "g", NULL, 1, &out, &len));
  CHECK_STATUS(1, quv_mls_apply_commit(dir, "g", &byte, 0, &epoch));
  CHECK_STATUS(1, quv_mls_join_welcome(dir, "quv", &byte, 0, &out, &len));
  CHECK_STATUS(
      1, quv_mls_add_member(dir, "g", &byte, 0, &out, &len, &out2, &len2));
  CHECK_STATUS(1, quv_mls_remove_member(dir, "g", &byte, 0, &out, &len));
  CHECK_STATUS(1, quv_mls_put_signature_key(dir, &byte, 0));
  CHECK_STATUS(1, quv_mls_open_message(dir, "g", NULL, 0, &out, &len));

  /* NULL outputs. */
  CHECK_STATUS(1, quv_mls_epoch(dir, "g", NULL));
  CHECK_STATUS(1, quv_mls_seal(dir, "g", &byte, 1, NULL, &len));
  CHECK_STATUS(1, quv_mls_seal(dir, "g", &byte, 1, &out, NULL));
  CHECK_STATUS(1, quv_mls_ensure_device(dir, "quv", &out, NULL));
  /* A NULL in only the last output pair still gives 1. */
  CHECK_STATUS(1, quv_mls_add_member_full(dir, "g", &byte, 1, &out, &len, &out2,
                                          &len2, &out3, &len3, NULL, &len4));

  /* Nothing was created by any of these. */
  {
    struct stat st;
    /* fresh must still not exist: none of the rejected calls created a directory. */
    CHECK(stat(dir, &st) != 0);
  }
}

/* Device set-up, and the edge cases that need no group. */
static void test_device(const char *dir, char *hex_out) {
  unsigned char *key = NULL, *key2 = NULL;
  unsigned long long len = 0, len2 = 0, epoch = 0;
  char id128[129];
  memset(id128, 'y', 128);
  id128[128] = 0;

  /* The status is 2, not 1: the arguments are valid, but no device exists in dir yet. */
  CHECK_STATUS(2, quv_mls_epoch(dir, "g", &epoch)); /* no device yet */
  CHECK_STATUS(0, quv_mls_ensure_device(dir, "alice", &key, &len));
  /* The 64-byte output is kept as text; test_group_life decodes output of this form into 32 bytes
     with hex_to_bytes. */
  CHECK(len == 64);
  if (len == 64) {
    memcpy(hex_out, key, 64);
    hex_out[64] = 0;
  }
  /* The same key whatever valid identity is passed. */
  CHECK_STATUS(0, quv_mls_ensure_device(dir, id128, &key2, &len2));
  CHECK(len2 == 64 && memcmp(key, key2, 64) == 0);
  quv_mls_free(key, len);
  quv_mls_free(key2, len2);
  /* A NULL buffer with a nonzero length is ignored too. */
  quv_mls_free(NULL, 10);
  quv_mls_free(key, 0); /* length 0: ignored, even for a stale pointer */
}

/* A join that fails still leaves the device it created; an empty `dir` is
 * the working directory. */
static void test_directories(void) {
  unsigned char junk[] = {0, 1, 0, 3, 0};
  unsigned char *out = NULL;
  unsigned long long len = 0;
  char joined[128], cwd[256], here[128], path[160];
  struct stat st;
  path_in_root(joined, sizeof joined, "joined");
  /* The junk bytes fail as a Welcome with status 2, yet device.json exists afterwards: the device
     is set up before the Welcome is read. */
  CHECK_STATUS(
      2, quv_mls_join_welcome(joined, "j", junk, sizeof junk, &out, &len));
  snprintf(path, sizeof path, "%s/device.json", joined);
  CHECK(stat(path, &st) == 0);
  /* The device left behind by the failed join is usable. */
  CHECK_STATUS(0, quv_mls_ensure_device(joined, "other", &out, &len));
  quv_mls_free(out, len);

  path_in_root(here, sizeof here, "here");
  CHECK(mkdir(here, 0700) == 0);
  /* The working directory is saved and restored so the process leaves here before the later tests
     run. */
  CHECK(getcwd(cwd, sizeof cwd) != NULL);
  CHECK(chdir(here) == 0);
  CHECK_STATUS(0, quv_mls_ensure_device("", "here", &out, &len));
  quv_mls_free(out, len);
  /* With dir "" both device.json and mls.sqlite land in the current directory. */
  CHECK(stat("device.json", &st) == 0 && stat("mls.sqlite", &st) == 0);
  CHECK_STATUS(0, quv_mls_create_group("", "t_here"));
  CHECK(chdir(cwd) == 0);
}

static void test_signature_key_moves(const char *dir) {
  unsigned char *blob = NULL, *again = NULL, *key = NULL;
  unsigned long long len = 0, len2 = 0, klen = 0;
  char absent[128];
  path_in_root(absent, sizeof absent, "absent");

  /* Deleting the key of a directory that has no device gives 0, while exporting it gives 2. */
  CHECK_STATUS(0, quv_mls_delete_signature_key(absent));
  CHECK_STATUS(2, quv_mls_export_signature_key(absent, &blob, &len));

  CHECK_STATUS(0, quv_mls_export_signature_key(dir, &blob, &len));
  /* The blob is kept so the same key can be put back below. */
  CHECK(len > 22 && memcmp(blob, "QUVKSIG1", 8) == 0);
  CHECK_STATUS(0, quv_mls_delete_signature_key(dir));
  CHECK_STATUS(2, quv_mls_export_signature_key(dir, &again, &len2));
  /* With the key deleted, ensure_device gives 2 instead of succeeding. */
  CHECK_STATUS(2, quv_mls_ensure_device(dir, "alice", &key, &klen));
  /* A blob one byte short is refused with 2. */
  CHECK_STATUS(2, quv_mls_put_signature_key(dir, blob, len - 1));
  CHECK_STATUS(0, quv_mls_put_signature_key(dir, blob, len));
  CHECK_STATUS(0, quv_mls_export_signature_key(dir, &again, &len2));
  /* Round trip: the key that was put back exports to exactly the same bytes. */
  CHECK(len2 == len && memcmp(again, blob, len) == 0);
  CHECK_STATUS(0, quv_mls_ensure_device(dir, "alice", &key, &klen));
  quv_mls_free(key, klen);
  quv_mls_free(blob, len);
  quv_mls_free(again, len2);
}

/* A hook that keeps one blob in memory. */
struct memory_hook {
  /* The last saved copy, or NULL before the first save; hook_load reports failure with 1 while it
     is NULL. */
  unsigned char *blob;
  unsigned long long len;
  /* Counters the test checks; released is set to 1 by hook_release. */
  int saves, loads, released;
};

/* Replaces the kept blob with a copy of the one handed in, so the caller's buffer is never kept. */
static int hook_save(void *context, const char *key_id,
                     const unsigned char *blob, unsigned long long len) {
  struct memory_hook *h = context;
  (void)key_id;
  free(h->blob);
  h->blob = malloc(len);
  memcpy(h->blob, blob, len);
  h->len = len;
  ++h->saves;
  return 0;
}

/* Each load gets its own malloc copy, which hook_free releases with free. */
static int hook_load(void *context, const char *key_id,
                     unsigned char **out_blob, unsigned long long *out_len) {
  struct memory_hook *h = context;
  (void)key_id;
  ++h->loads;
  if (h->blob == NULL) return 1;
  *out_blob = malloc(h->len);
  memcpy(*out_blob, h->blob, h->len);
  *out_len = h->len;
  return 0;
}

static void hook_free(void *context, unsigned char *blob,
                      unsigned long long len) {
  (void)context;
  (void)len;
  free(blob);
}

/* Only marks the release; the blob stays so the test can put it back afterwards. */
static void hook_release(void *context) {
  ((struct memory_hook *)context)->released = 1;
}

static void test_hook(const char *dir) {
  struct memory_hook h = {NULL, 0, 0, 0, 0};
  quv_mls_signature_key_hook hook = {&h, hook_save, hook_load, hook_free,
                                     hook_release};
  /* broken has no save and no release function, and setting it must fail with 1. */
  quv_mls_signature_key_hook broken = {&h, NULL, hook_load, hook_free, NULL};
  unsigned char *blob = NULL, *key = NULL;
  unsigned long long len = 0, klen = 0, epoch = 0;

  CHECK_STATUS(1, quv_mls_set_signature_key_hook(&broken));
  CHECK_STATUS(0, quv_mls_set_signature_key_hook(&hook));
  /* Open (backup) and close (hand-over, then erase). */
  CHECK_STATUS(0, quv_mls_ensure_device(dir, "alice", &key, &klen));
  quv_mls_free(key, klen);
  CHECK(h.saves == 2 && h.blob != NULL);
  /* After the hand-over the directory no longer holds the key, so export gives 2 while only the
     hook has it. */
  CHECK_STATUS(2, quv_mls_export_signature_key(dir, &blob, &len));
  /* The next call restores the key from the hook. */
  CHECK_STATUS(0, quv_mls_epoch(dir, "g1", &epoch));
  /* One load serves the whole epoch call. */
  CHECK(h.loads == 1);
  CHECK_STATUS(0, quv_mls_set_signature_key_hook(NULL));
  /* Clearing the hook with NULL called its release function. */
  CHECK(h.released == 1);
  /* Without the hook the key is gone from the database. */
  CHECK_STATUS(2, quv_mls_epoch(dir, "g1", &epoch));
  /* The hook's copy, put back by hand, makes the device work again without any hook. */
  CHECK_STATUS(0, quv_mls_put_signature_key(dir, h.blob, h.len));
  CHECK_STATUS(0, quv_mls_epoch(dir, "g1", &epoch));
  free(h.blob);
}

/* Decodes pairs of lowercase hex digits into out and returns n/2, or -1 at a bad digit. An odd
   final digit is ignored. Example: "0a1f" writes 10 and 31 and returns 2. */
static int hex_to_bytes(const char *hex, unsigned char *out) {
  size_t i, n = strlen(hex);
  for (i = 0; i + 1 < n; i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i / 2] = (unsigned char)(hi * 16 + lo);
  }
  return (int)(n / 2);
}

/* Two devices: a group, an add, a join, messages both ways, a remove. */
static void test_group_life(const char *alice, const char *bob,
                            const char *carol, const char *alice_hex) {
  unsigned char *kp = NULL, *commit = NULL, *welcome = NULL, *gid = NULL;
  unsigned char *sealed = NULL, *plain = NULL, *tree = NULL, *info = NULL;
  unsigned char *tree2 = NULL, *bob_key_hex = NULL;
  unsigned long long kp_len = 0, commit_len = 0, welcome_len = 0, gid_len = 0;
  unsigned long long sealed_len = 0, plain_len = 0, tree_len = 0;
  unsigned long long info_len = 0, tree2_len = 0, bob_key_len = 0;
  /* Starts at 99 so a call that never writes epoch cannot pass the epoch == 0 check by accident. */
  unsigned long long epoch = 99;
  unsigned char bob_key[32], byte = 0;
  char id129[130], bob_hex[65];
  memset(id129, 'z', 129);
  id129[129] = 0;
  (void)alice_hex;

  /* Once a device exists, these unknown group ids give 2, and seal on a group not yet created also
     gives 2. */
  CHECK_STATUS(2, quv_mls_epoch(alice, "", &epoch));
  CHECK_STATUS(2, quv_mls_epoch(alice, id129, &epoch));
  CHECK_STATUS(2, quv_mls_create_group(alice, id129));
  CHECK_STATUS(2,
               quv_mls_seal(alice, "t_topic", &byte, 1, &sealed, &sealed_len));
  CHECK_STATUS(0, quv_mls_create_group(alice, "t_topic"));
  /* Creating an existing group again returns 0; the epoch read next is still 0. */
  CHECK_STATUS(0, quv_mls_create_group(alice, "t_topic")); /* exists */
  CHECK_STATUS(0, quv_mls_epoch(alice, "t_topic", &epoch));
  CHECK(epoch == 0);
  CHECK_STATUS(0, quv_mls_ratchet_tree(alice, "t_topic", &tree, &tree_len));
  /* Even a group with a single member exports a tree longer than two bytes. */
  CHECK(tree_len > 2);
  quv_mls_free(tree, tree_len);

  CHECK_STATUS(0,
               quv_mls_ensure_device(bob, "bob", &bob_key_hex, &bob_key_len));
  /* Bob's key comes back as 64 hex characters; only the 32 decoded bytes identify him to
     remove_member later. */
  memcpy(bob_hex, bob_key_hex, 64);
  bob_hex[64] = 0;
  quv_mls_free(bob_key_hex, bob_key_len);
  CHECK(hex_to_bytes(bob_hex, bob_key) == 32);
  CHECK_STATUS(0, quv_mls_key_package(bob, &kp, &kp_len));
  CHECK(kp_len > 4 && kp[0] == 0 && kp[1] == 1 && kp[2] == 0 && kp[3] == 1);

  /* The _full variant also returns the GroupInfo and tree of the epoch before the Commit; only the
     Welcome is used further here. */
  CHECK_STATUS(
      0, quv_mls_add_member_full(alice, "t_topic", kp, kp_len, &commit,
                                 &commit_len, &welcome, &welcome_len, &info,
                                 &info_len, &tree2, &tree2_len));
  quv_mls_free(kp, kp_len);
  quv_mls_free(commit, commit_len);
  quv_mls_free(info, info_len);
  quv_mls_free(tree2, tree2_len);
  CHECK_STATUS(0, quv_mls_epoch(alice, "t_topic", &epoch));
  /* Alice is at epoch 1 as soon as the add returns, because the Commit was already merged into her
     stored group. */
  CHECK(epoch == 1);

  CHECK_STATUS(0, quv_mls_join_welcome(bob, "bob", welcome, welcome_len, &gid,
                                       &gid_len));
  /* The group id comes back as bytes with no terminator, hence the length check and memcmp. */
  CHECK(gid_len == 7 && memcmp(gid, "t_topic", 7) == 0);
  quv_mls_free(gid, gid_len);
  /* The same Welcome again fails; the group stays. */
  CHECK_STATUS(2, quv_mls_join_welcome(bob, "bob", welcome, welcome_len, &gid,
                                       &gid_len));
  CHECK_STATUS(0, quv_mls_epoch(bob, "t_topic", &epoch));
  CHECK(epoch == 1);
  /* A Welcome is not a message of the group. */
  CHECK_STATUS(2, quv_mls_open_message(bob, "t_topic", welcome, welcome_len,
                                       &plain, &plain_len));
  quv_mls_free(welcome, welcome_len);

  CHECK_STATUS(0, quv_mls_seal(alice, "t_topic", (const unsigned char *)"hi", 2,
                               &sealed, &sealed_len));
  CHECK_STATUS(0, quv_mls_open_message(bob, "t_topic", sealed, sealed_len,
                                       &plain, &plain_len));
  CHECK(plain_len == 2 && memcmp(plain, "hi", 2) == 0);
  quv_mls_free(plain, plain_len);
  /* Replayed: the key is spent. And it is not a commit. */
  CHECK_STATUS(2, quv_mls_open_message(bob, "t_topic", sealed, sealed_len,
                                       &plain, &plain_len));
  CHECK_STATUS(
      2, quv_mls_apply_commit(alice, "t_topic", sealed, sealed_len, &epoch));
  quv_mls_free(sealed, sealed_len);
  /* An empty message cannot be decoded. */
  CHECK_STATUS(
      2, quv_mls_open_message(bob, "t_topic", &byte, 0, &plain, &plain_len));

  CHECK_STATUS(0, quv_mls_seal(bob, "t_topic", (const unsigned char *)"yo", 2,
                               &sealed, &sealed_len));
  CHECK_STATUS(0, quv_mls_open_message(alice, "t_topic", sealed, sealed_len,
                                       &plain, &plain_len));
  CHECK(plain_len == 2 && memcmp(plain, "yo", 2) == 0);
  quv_mls_free(plain, plain_len);
  quv_mls_free(sealed, sealed_len);

  /* A third member: bob meets the Commit through open_message, which merges
   * it but reports no plaintext; handing it over again is stale. */
  CHECK_STATUS(0, quv_mls_ensure_device(carol, "carol", &kp, &kp_len));
  quv_mls_free(kp, kp_len);
  CHECK_STATUS(0, quv_mls_key_package(carol, &kp, &kp_len));
  CHECK_STATUS(0, quv_mls_add_member(alice, "t_topic", kp, kp_len, &commit,
                                     &commit_len, &welcome, &welcome_len));
  quv_mls_free(kp, kp_len);
  CHECK_STATUS(2, quv_mls_open_message(bob, "t_topic", commit, commit_len,
                                       &plain, &plain_len));
  /* Epoch 2 shows the Commit was merged even though open_message gave status 2. */
  CHECK_STATUS(0, quv_mls_epoch(bob, "t_topic", &epoch));
  CHECK(epoch == 2);
  /* The Commit is now stale: its epoch is behind bob's, so it is refused from its header alone. */
  CHECK_STATUS(
      2, quv_mls_apply_commit(bob, "t_topic", commit, commit_len, &epoch));
  quv_mls_free(commit, commit_len);
  CHECK_STATUS(0, quv_mls_join_welcome(carol, "carol", welcome, welcome_len,
                                       &gid, &gid_len));
  quv_mls_free(gid, gid_len);
  quv_mls_free(welcome, welcome_len);

  /* Remove bob by his raw signature key; his hex text matches nothing. */
  CHECK_STATUS(
      2, quv_mls_remove_member(alice, "t_topic", (const unsigned char *)bob_hex,
                               64, &commit, &commit_len));
  /* The 32 raw bytes match bob's leaf, and alice moves to epoch 3. */
  CHECK_STATUS(0, quv_mls_remove_member(alice, "t_topic", bob_key, 32, &commit,
                                        &commit_len));
  CHECK_STATUS(0, quv_mls_epoch(alice, "t_topic", &epoch));
  CHECK(epoch == 3);
  CHECK_STATUS(
      0, quv_mls_apply_commit(carol, "t_topic", commit, commit_len, &epoch));
  CHECK(epoch == 3);
  /* Bob can still apply the Commit that removes him and reach epoch 3. */
  CHECK_STATUS(
      0, quv_mls_apply_commit(bob, "t_topic", commit, commit_len, &epoch));
  CHECK(epoch == 3);
  quv_mls_free(commit, commit_len);
  /* Removed: bob can no longer send. */
  CHECK_STATUS(2, quv_mls_seal(bob, "t_topic", &byte, 1, &sealed, &sealed_len));
}

int main(void) {
  char alice[128], bob[128], carol[128], hooked[128], fresh[128];
  char alice_hex[65] = {0};
  strcpy(root, "/tmp/quv_mls_c_XXXXXX");
  /* Exits with 2 when no temporary directory can be made, which keeps it apart from 1 for failed
     checks. */
  if (mkdtemp(root) == NULL) return 2;
  /* Alice's device is two levels under root, so setting it up must also create the missing parent
     directory. */
  path_in_root(alice, sizeof alice, "alice/device");
  path_in_root(bob, sizeof bob, "bob");
  path_in_root(carol, sizeof carol, "carol");
  path_in_root(hooked, sizeof hooked, "hooked");
  path_in_root(fresh, sizeof fresh, "fresh");

  /* fresh is never created, so test_invalid_arguments can use its absence to show that nothing was
     written. */
  test_invalid_arguments(fresh);
  /* The tests share state and must run in this order: test_signature_key_moves and test_group_life
     use the device test_device made in alice. */
  test_device(alice, alice_hex);
  test_directories();
  test_signature_key_moves(alice);
  test_group_life(alice, bob, carol, alice_hex);
  {
    unsigned char *key = NULL;
    unsigned long long klen = 0;
    /* hooked gets its device and group g1 before any hook is set; test_hook then reads g1's epoch. */
    CHECK_STATUS(0, quv_mls_ensure_device(hooked, "h", &key, &klen));
    quv_mls_free(key, klen);
    CHECK_STATUS(0, quv_mls_create_group(hooked, "g1"));
    test_hook(hooked);
  }

  /* The whole tree is removed before the result is reported, so a failing run leaves no files
     behind either. */
  remove_tree(root);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return 0;
}
