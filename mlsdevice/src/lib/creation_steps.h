// The points of a device creation at which a test can stop the process, to
// see that every state an interrupted creation leaves can be finished or
// repeated. Only the test build of the device core (compiled with
// QUV_MLSDEVICE_CREATION_STEPS) calls out at these points; in the library
// that ships, creation_step does nothing and is compiled away.
#ifndef QUV_MLSDEVICE_SRC_LIB_CREATION_STEPS_H_
#define QUV_MLSDEVICE_SRC_LIB_CREATION_STEPS_H_

namespace mlsdevice {

// In the order a creation passes them.
enum class CreationStep {
  kDirectoryMade,   // the directory exists
  kStoreOpened,     // mls.sqlite exists, migrated
  kLocked,          // the store's write lock is held
  kKeyWritten,      // the new key row is written, not committed
  kRecordStaged,    // device.json.pending is in place, the key not committed
  kKeyCommitted,    // the key row is committed
  kRecordPlaced,    // device.json is in place
  kStagingRemoved,  // device.json.pending is gone
  kCount,
};

#ifdef QUV_MLSDEVICE_CREATION_STEPS
// Defined by the test that links the test build.
void creation_step(CreationStep step);
#else
inline void creation_step(CreationStep) {}
#endif

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_CREATION_STEPS_H_
