// Releasing the output buffers that the C interface hands out.
#ifndef QUV_MLSDEVICE_SRC_LIB_OUTPUT_BUFFER_H_
#define QUV_MLSDEVICE_SRC_LIB_OUTPUT_BUFFER_H_

namespace mlsdevice {

// What quv_mls_free does, with the deallocator as a parameter: ignores a
// null `buffer`, a `len` of 0 and the shared address handed out for empty
// outputs; otherwise wipes the `len` bytes of `buffer` (plaintexts and
// exported private keys) and only then passes it to `deallocate`.
void release_output(unsigned char* buffer, unsigned long long len,
                    void (*deallocate)(void*)) noexcept;

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_OUTPUT_BUFFER_H_
