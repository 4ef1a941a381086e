// Stand-in for the host's media-information library.
//
// Every record handed out is owned by a registry keyed by the public pointer, so a
// pointer the library never handed out (or already released) is recognised and counted
// instead of being freed. Behaviour chosen to expose careless callers:
//  - StreamInfo::kind holds the library's own value, 0x100 | kind, not the argument;
//  - a stream array is reallocated on every add and erase (unless switched off), so a
//    StreamInfo pointer kept across a later change points at freed memory;
//  - VxMalloc buffers are filled with a non-zero pattern.
#include "host/media_info.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kLibraryKindBit = 0x100;
constexpr uint8_t kFreshBufferByte = 0xA5;

// `info` is what callers hold, and programs_ is keyed by its address, so a record stays where it
// was allocated. The vectors own the streams; `info` only mirrors their addresses and sizes.
struct ProgramRecord {
    ProgramInfo info{};
    std::vector<StreamInfo> streams_a;  // video
    std::vector<StreamInfo> streams_b;  // everything else

    // Points the public record at the current arrays.
    void Publish() {
        // Must run after every change to either vector, because growing, relocating or erasing
        // leaves the public counts and pointers out of date. An empty array is published as null
        // with count 0, whatever data() would return for it.
        info.stream_count_a = static_cast<int32_t>(streams_a.size());
        info.stream_count_b = static_cast<int32_t>(streams_b.size());
        info.streams_a = streams_a.empty() ? nullptr : streams_a.data();
        info.streams_b = streams_b.empty() ? nullptr : streams_b.data();
    }
};

struct FileRecord {
    MediaFileInfo info{};
    std::unique_ptr<ProgramRecord> program;
};

// A copy of `streams` in freshly allocated storage with room for `extra` more.
std::vector<StreamInfo> Relocated(const std::vector<StreamInfo>& streams, size_t extra) {
    std::vector<StreamInfo> moved;
    // Reserving first means the insert allocates once, and an add with `extra` 1 then fits without
    // a second move: 3 streams get room for at least 4.
    moved.reserve(streams.size() + extra);
    moved.insert(moved.end(), streams.begin(), streams.end());
    return moved;
}

// Public methods take mutex_ once and hold it until they return; the private helpers expect it to
// be held already. The mutex is not recursive, so a public method must not call another one.
class Library {
public:
    MediaFileInfo* Create() {
        std::lock_guard lock(mutex_);
        if (fail_create_) {
            return nullptr;
        }
        return Adopt(std::make_unique<FileRecord>());
    }

    int32_t AddProgram(MediaFileInfo* info) {
        std::lock_guard lock(mutex_);
        FileRecord* file = FindFile(info);
        if (file == nullptr) {
            return -1;
        }
        // A file holds at most one program. Adding again destroys the previous one with its
        // streams, so ProgramInfo and StreamInfo pointers into it become invalid.
        DropProgram(*file);
        file->program = std::make_unique<ProgramRecord>();
        file->program->Publish();
        programs_[&file->program->info] = file->program.get();
        file->info.program = &file->program->info;
        return 0;
    }

    StreamInfo* AddStream(ProgramInfo* program, int32_t kind, int32_t stream_number) {
        std::lock_guard lock(mutex_);
        ProgramRecord* record = FindProgram(program);
        if (record == nullptr) {
            return nullptr;
        }
        // The array is chosen by the plain argument, before kLibraryKindBit is added. Duplicates
        // of kind and number are not looked for: each successful call appends a new record.
        std::vector<StreamInfo>& streams =
            static_cast<uint32_t>(kind) == rmvb_abi::kStreamKindVideo ? record->streams_a : record->streams_b;
        // Assigning the copy frees the old storage, which is what invalidates earlier StreamInfo
        // pointers. With the switch off, emplace_back moves the array only when its capacity is
        // used up.
        if (move_on_every_change_) streams = Relocated(streams, 1);
        StreamInfo& added = streams.emplace_back();  // value-initialised: all zero
        added.kind = kLibraryKindBit | static_cast<uint32_t>(kind);
        added.stream_number = static_cast<uint32_t>(stream_number);
        record->Publish();
        return &added;
    }

    int32_t EraseStream(ProgramInfo* program, int32_t kind, int32_t stream_number) {
        std::lock_guard lock(mutex_);
        ProgramRecord* record = FindProgram(program);
        if (record == nullptr) {
            return -1;
        }
        // `kind` is compared unchanged with the stored value, so the caller has to pass
        // StreamInfo::kind as read back. A stream added with kind 2 is stored as 0x102: erasing
        // 0x102 finds it, erasing 2 returns -1.
        const auto matches = [&](const StreamInfo& s) {
            return s.kind == static_cast<uint32_t>(kind) && s.stream_number == static_cast<uint32_t>(stream_number);
        };
        for (std::vector<StreamInfo>* streams : {&record->streams_a, &record->streams_b}) {
            for (size_t i = 0; i < streams->size(); ++i) {
                if (matches((*streams)[i])) {
                    // The match is kept as an index, not an iterator, because relocation replaces
                    // the storage before the erase. Only the first match is removed, with the
                    // video array searched first.
                    if (move_on_every_change_) *streams = Relocated(*streams, 0);
                    streams->erase(streams->begin() + static_cast<std::ptrdiff_t>(i));
                    record->Publish();
                    return 0;
                }
            }
        }
        return -1;
    }

    void Release(MediaFileInfo* info) {
        std::lock_guard lock(mutex_);
        FileRecord* file = FindFile(info);
        if (file == nullptr) {
            return;
        }
        // The program goes first, because programs_ holds plain pointers into the record that
        // files_.erase destroys. Otherwise a dangling entry would remain that FindProgram still
        // accepts.
        DropProgram(*file);
        files_.erase(info);
    }

    MediaFileInfo* Clone(MediaFileInfo* info) {
        std::lock_guard lock(mutex_);
        FileRecord* original = FindFile(info);
        if (original == nullptr) {
            return nullptr;
        }
        auto copy = std::make_unique<FileRecord>();
        copy->info = original->info;
        copy->info.program = nullptr;
        if (original->program != nullptr) {
            // Copying the record duplicates both vectors, but the copied `info` holds the
            // original's array addresses until Publish replaces them. The new program also needs
            // its own programs_ entry, or stream calls on the clone would count as unknown
            // pointers.
            copy->program = std::make_unique<ProgramRecord>(*original->program);
            copy->program->Publish();
            programs_[&copy->program->info] = copy->program.get();
            copy->info.program = &copy->program->info;
        }
        return Adopt(std::move(copy));
    }

    ExtraData* MallocExtra() {
        std::lock_guard lock(mutex_);
        if (fail_extra_) {
            return nullptr;
        }
        auto extra = std::make_unique<ExtraData>();  // value-initialised: all zero
        ExtraData* key = extra.get();
        extras_[key] = std::move(extra);
        return key;
    }

    void FreeExtra(ExtraData* extra) {
        std::lock_guard lock(mutex_);
        if (extra == nullptr) {
            return;
        }
        const auto it = extras_.find(extra);
        if (it == extras_.end()) {
            ++unknown_pointers_;
            return;
        }
        // `extra` is read only after the lookup has found it, so an unknown pointer is never
        // dereferenced. Free would lock mutex_ a second time, hence the Locked helper. If `data`
        // was already freed, the unknown count rises and the record is still erased.
        FreeBufferLocked(extra->data);
        extras_.erase(it);
    }

    void* Malloc(uint32_t size) {
        std::lock_guard lock(mutex_);
        // At least one byte, so every buffer has its own address.
        const size_t bytes = size == 0 ? 1 : size;
        auto buffer = std::make_unique<uint8_t[]>(bytes);
        std::memset(buffer.get(), kFreshBufferByte, bytes);
        void* key = buffer.get();
        buffers_[key] = std::move(buffer);
        return key;
    }

    void Free(void* buffer) {
        std::lock_guard lock(mutex_);
        FreeBufferLocked(buffer);
    }

    int32_t LiveCount() {
        std::lock_guard lock(mutex_);
        // Programs and streams add nothing, as they live inside a file record. A file, its clone
        // and one ExtraData with a buffer give 2 + 1 + 1 = 4.
        return static_cast<int32_t>(files_.size() + extras_.size() + buffers_.size());
    }

    int32_t UnknownPointers() {
        std::lock_guard lock(mutex_);
        return unknown_pointers_;
    }

    void SetFailCreate(bool fail) {
        std::lock_guard lock(mutex_);
        fail_create_ = fail;
    }

    void SetFailExtra(bool fail) {
        std::lock_guard lock(mutex_);
        fail_extra_ = fail;
    }

    void SetMoveOnEveryChange(bool move) {
        std::lock_guard lock(mutex_);
        move_on_every_change_ = move;
    }

private:
    MediaFileInfo* Adopt(std::unique_ptr<FileRecord> file) {
        // The address is taken before the move; moving the unique_ptr leaves the record in place,
        // so the key stays right.
        MediaFileInfo* key = &file->info;
        files_[key] = std::move(file);
        return key;
    }

    FileRecord* FindFile(MediaFileInfo* info) {
        if (info == nullptr) {
            return nullptr;
        }
        // The lookup uses the address alone and does not dereference it, so a stale or foreign
        // pointer only raises the counter. Null has returned earlier, uncounted.
        const auto it = files_.find(info);
        if (it == files_.end()) {
            ++unknown_pointers_;
            return nullptr;
        }
        return it->second.get();
    }

    ProgramRecord* FindProgram(ProgramInfo* program) {
        if (program == nullptr) {
            return nullptr;
        }
        const auto it = programs_.find(program);
        if (it == programs_.end()) {
            ++unknown_pointers_;
            return nullptr;
        }
        return it->second;
    }

    void DropProgram(FileRecord& file) {
        if (file.program != nullptr) {
            // The map entry goes before the record, since its key is an address reached through
            // file.program.
            programs_.erase(&file.program->info);
            file.program.reset();
            file.info.program = nullptr;
        }
    }

    void FreeBufferLocked(void* buffer) {
        if (buffer == nullptr) {
            return;
        }
        if (buffers_.erase(buffer) == 0) {
            ++unknown_pointers_;
        }
    }

    std::mutex mutex_;
    std::unordered_map<const MediaFileInfo*, std::unique_ptr<FileRecord>> files_;
    std::unordered_map<const ProgramInfo*, ProgramRecord*> programs_;  // owned by files_
    std::unordered_map<const ExtraData*, std::unique_ptr<ExtraData>> extras_;
    std::unordered_map<const void*, std::unique_ptr<uint8_t[]>> buffers_;
    int32_t unknown_pointers_ = 0;
    bool fail_create_ = false;
    bool fail_extra_ = false;
    bool move_on_every_change_ = true;
};

Library& TheLibrary() {
    // Built on the first call, which C++ makes thread-safe. The C functions below all work on this
    // one instance, so its records and fault switches are shared between callers.
    static Library library;
    return library;
}

}  // namespace

extern "C" {

MediaFileInfo* MFICreate(void) { return TheLibrary().Create(); }

int32_t MFIAddProgram(MediaFileInfo* info, int32_t /*a*/, int32_t /*b*/) { return TheLibrary().AddProgram(info); }

StreamInfo* MFIAddStream(ProgramInfo* program, int32_t kind, int32_t stream_number, int32_t /*zero*/) {
    return TheLibrary().AddStream(program, kind, stream_number);
}

int32_t MFIEraseStream(ProgramInfo* program, int32_t kind, int32_t stream_number) {
    return TheLibrary().EraseStream(program, kind, stream_number);
}

void MFIRelease(MediaFileInfo* info) { TheLibrary().Release(info); }

MediaFileInfo* MFIClone(MediaFileInfo* info) { return TheLibrary().Clone(info); }

ExtraData* MallocExtraData(void) { return TheLibrary().MallocExtra(); }

void* VxMalloc(uint32_t size) { return TheLibrary().Malloc(size); }

int32_t MFILiveRecordCount(void) { return TheLibrary().LiveCount(); }

int32_t MFIUnknownPointerCount(void) { return TheLibrary().UnknownPointers(); }

void MFIFreeExtraData(ExtraData* extra) { TheLibrary().FreeExtra(extra); }

void VxFree(void* buffer) { TheLibrary().Free(buffer); }

void MFISetFailCreate(int32_t fail) { TheLibrary().SetFailCreate(fail != 0); }

void MFISetFailExtraData(int32_t fail) { TheLibrary().SetFailExtra(fail != 0); }

void MFISetMoveOnEveryChange(int32_t move) { TheLibrary().SetMoveOnEveryChange(move != 0); }

}  // extern "C"
