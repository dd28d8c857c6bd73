/*
 * quv_mls.h: the C interface of the quv MLS device library.
 *
 * Every function takes the device directory `dir` as a NUL-terminated UTF-8
 * string, opens the device in it, performs one operation, closes the device
 * and returns a status. Nothing is kept in memory between calls; what lasts
 * lives in the directory (device.json, mls.sqlite).
 *
 * Texts (`dir`, `group_id`, `identity`) must be valid UTF-8 (a malformed
 * sequence is refused, never replaced) and are borrowed for the call. Byte
 * inputs are borrowed and never changed. Output buffers are allocated by the
 * library at exactly their length, carry no terminator, and belong to the
 * caller after status QUV_MLS_OK; release each exactly once with
 * quv_mls_free(pointer, length), never with free(). After any other status
 * no output needs releasing.
 *
 * No C++ exception crosses this interface. A broken invariant inside the
 * library writes a diagnostic to standard error and aborts the process.
 *
 * Calls may come from any thread; calls on the same directory are ordered
 * by the database's own locking (each call that changes a group does so in
 * one write transaction).
 */
#ifndef QUV_MLS_H_
#define QUV_MLS_H_

/* QUV_MLS_API marks the functions of this interface. On Windows the DLL is
 * built with QUV_MLS_BUILDING_DLL (exports) and used without it (imports);
 * code that links the static library defines QUV_MLS_STATIC. Elsewhere the
 * functions keep default visibility, so that a shared build compiled with
 * hidden visibility still exports them. */
#if defined(_WIN32)
#if defined(QUV_MLS_BUILDING_DLL)
#define QUV_MLS_API __declspec(dllexport)
#elif defined(QUV_MLS_STATIC)
#define QUV_MLS_API
#else
#define QUV_MLS_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUV_MLS_API __attribute__((visibility("default")))
#else
#define QUV_MLS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define QUV_MLS_OK 0               /* success; every output was written */
#define QUV_MLS_INVALID_ARGUMENT 1 /* a precondition failed; nothing done */
#define QUV_MLS_FAILED 2           /* opening or the operation failed */
#define QUV_MLS_READ_ERROR 3       /* export: reading the key failed */

/* Adds the member of a bare TLS-encoded KeyPackage to the group; hands out
 * the Commit (already merged here) and the Welcome, both MLSMessages. */
QUV_MLS_API int quv_mls_add_member(const char *dir, const char *group_id,
                                   const unsigned char *key_package,
                                   unsigned long long key_package_len,
                                   unsigned char **out_commit,
                                   unsigned long long *out_commit_len,
                                   unsigned char **out_welcome,
                                   unsigned long long *out_welcome_len);

/* As quv_mls_add_member, plus the GroupInfo (MLSMessage, without the
 * ratchet_tree extension) and the ratchet tree of the epoch before the
 * Commit. */
QUV_MLS_API int quv_mls_add_member_full(
    const char *dir, const char *group_id, const unsigned char *key_package,
    unsigned long long key_package_len, unsigned char **out_commit,
    unsigned long long *out_commit_len, unsigned char **out_welcome,
    unsigned long long *out_welcome_len, unsigned char **out_group_info,
    unsigned long long *out_group_info_len, unsigned char **out_ratchet_tree,
    unsigned long long *out_ratchet_tree_len);

/* Processes and merges a Commit (an MLSMessage); gives the new epoch. */
QUV_MLS_API int quv_mls_apply_commit(const char *dir, const char *group_id,
                                     const unsigned char *commit,
                                     unsigned long long commit_len,
                                     unsigned long long *out_epoch);

/* Creates the group unless it is already stored (then nothing changes). */
QUV_MLS_API int quv_mls_create_group(const char *dir, const char *group_id);

/* Erases the signature key from mls.sqlite (success without the file). */
QUV_MLS_API int quv_mls_delete_signature_key(const char *dir);

/* Opens the device, or creates it with `identity` (1 to 128 bytes); hands
 * out its signature public key as 64 lowercase hex characters. */
QUV_MLS_API int quv_mls_ensure_device(const char *dir, const char *identity,
                                      unsigned char **out_public_key,
                                      unsigned long long *out_public_key_len);

/* The group's current epoch. */
QUV_MLS_API int quv_mls_epoch(const char *dir, const char *group_id,
                              unsigned long long *out_epoch);

/* The stored signature key as a SignatureKeyBlob ("QUVKSIG1" ...). Status 2
 * when no key is stored, 3 when reading it fails. */
QUV_MLS_API int quv_mls_export_signature_key(const char *dir,
                                             unsigned char **out_blob,
                                             unsigned long long *out_blob_len);

/* Releases a buffer handed out by this library; ignores NULL or len 0. */
QUV_MLS_API void quv_mls_free(unsigned char *buffer, unsigned long long len);

/* Joins the group of a Welcome (which must carry the ratchet tree), creating
 * the device with `identity` first when the directory holds none; hands out
 * the group id. */
QUV_MLS_API int quv_mls_join_welcome(const char *dir, const char *identity,
                                     const unsigned char *welcome,
                                     unsigned long long welcome_len,
                                     unsigned char **out_group_id,
                                     unsigned long long *out_group_id_len);

/* A fresh KeyPackage of the device, bare TLS encoding. */
QUV_MLS_API int quv_mls_key_package(const char *dir,
                                    unsigned char **out_key_package,
                                    unsigned long long *out_key_package_len);

/* Decrypts an application message; the plaintext may be empty (length 0,
 * a non-NULL pointer that must not be read). */
QUV_MLS_API int quv_mls_open_message(const char *dir, const char *group_id,
                                     const unsigned char *message,
                                     unsigned long long message_len,
                                     unsigned char **out_plaintext,
                                     unsigned long long *out_plaintext_len);

/* Imports a SignatureKeyBlob into mls.sqlite. */
QUV_MLS_API int quv_mls_put_signature_key(const char *dir,
                                          const unsigned char *blob,
                                          unsigned long long blob_len);

/* The group's ratchet tree, TLS-encoded as in the ratchet_tree extension. */
QUV_MLS_API int quv_mls_ratchet_tree(const char *dir, const char *group_id,
                                     unsigned char **out_ratchet_tree,
                                     unsigned long long *out_ratchet_tree_len);

/* Removes the member whose leaf has the raw signature public key
 * `member_key`; hands out the Commit (already merged here). */
QUV_MLS_API int quv_mls_remove_member(const char *dir, const char *group_id,
                                      const unsigned char *member_key,
                                      unsigned long long member_key_len,
                                      unsigned char **out_commit,
                                      unsigned long long *out_commit_len);

/* As quv_mls_remove_member, plus the GroupInfo and ratchet tree of the
 * epoch before the Commit. */
QUV_MLS_API int quv_mls_remove_member_full(
    const char *dir, const char *group_id, const unsigned char *member_key,
    unsigned long long member_key_len, unsigned char **out_commit,
    unsigned long long *out_commit_len, unsigned char **out_group_info,
    unsigned long long *out_group_info_len, unsigned char **out_ratchet_tree,
    unsigned long long *out_ratchet_tree_len);

/* Seals a non-empty plaintext as a PrivateMessage of the current epoch. */
QUV_MLS_API int quv_mls_seal(const char *dir, const char *group_id,
                             const unsigned char *plaintext,
                             unsigned long long plaintext_len,
                             unsigned char **out_message,
                             unsigned long long *out_message_len);

/* --- Signature key hook (for embedding applications) ---
 *
 * A hook keeps the device's signature key outside mls.sqlite: after every
 * call the key is handed to `save` and erased from the database, and the
 * next opening gets it back through `load`. Key ids are the public key as
 * hex text. The callbacks may be called from any thread that calls the
 * library, and must not call back into it.
 *
 *   save: keep `blob` under `key_id`; return 0 on success.
 *   load: on success set *out_blob (allocated by the hook) and
 *         *out_blob_len and return 0; return 1 when no blob is kept;
 *         any other value is an error.
 *   free_blob: releases a blob that `load` handed out.
 *   release: called once when the library drops the hook (NULL allowed).
 */
typedef struct quv_mls_signature_key_hook {
  void *context;
  int (*save)(void *context, const char *key_id, const unsigned char *blob,
              unsigned long long blob_len);
  int (*load)(void *context, const char *key_id, unsigned char **out_blob,
              unsigned long long *out_blob_len);
  void (*free_blob)(void *context, unsigned char *blob,
                    unsigned long long blob_len);
  void (*release)(void *context);
} quv_mls_signature_key_hook;

/* Installs a copy of `*hook` as the process's hook, replacing any earlier
 * one; NULL removes it. Status 1 when `save`, `load` or `free_blob` is
 * NULL. A call already under way keeps the hook it started with. */
QUV_MLS_API int quv_mls_set_signature_key_hook(
    const quv_mls_signature_key_hook *hook);

#ifdef __cplusplus
}
#endif

#endif /* QUV_MLS_H_ */
