/* A program outside the project, built against the installed library: it
 * creates a device and a group in the directory given as its argument. */
#include <quv_mls.h>
#include <stdio.h>

int main(int argc, char **argv) {
  unsigned char *key = NULL;
  unsigned long long key_len = 0, epoch = 99;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  if (quv_mls_ensure_device(argv[1], "consumer", &key, &key_len) !=
      QUV_MLS_OK) {
    fprintf(stderr, "quv_mls_ensure_device failed\n");
    return 1;
  }
  quv_mls_free(key, key_len);
  if (key_len != 64) {
    fprintf(stderr, "public key of %llu characters\n", key_len);
    return 1;
  }
  if (quv_mls_create_group(argv[1], "g") != QUV_MLS_OK ||
      quv_mls_epoch(argv[1], "g", &epoch) != QUV_MLS_OK || epoch != 0) {
    fprintf(stderr, "group creation failed\n");
    return 1;
  }
  printf("consumer ok\n");
  return 0;
}
