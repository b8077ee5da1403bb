// The launcher's global allocation functions. They behave as the standard ones do (the new-handler is asked
// first, then std::bad_alloc is thrown), except that on a thread holding an AllocationFailureEndsProcess a
// failed request ends the process with its size; the standard functions cannot tell the size to anyone.
// Linked into the launcher's executables only, so that tests keep their sanitizers' own allocation checks.

#include <cstdlib>
#include <new>

#include "app/allocation_failure.hpp"

namespace {

void* allocate(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    if (size == 0) size = 1;
    for (;;) {
        void* memory = nullptr;
        if (align <= alignof(std::max_align_t)) {
            // This is operator new.
            // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
            memory = std::malloc(size);
        } else if (::posix_memalign(&memory, align, size) != 0) {
            memory = nullptr;
        }
        if (memory != nullptr) return memory;
        if (const std::new_handler handler = std::get_new_handler()) {
            handler();
            continue;
        }
        if (vantorlix::allocation_failure_ends_process())
            vantorlix::end_process_after_failed_allocation(size);
        throw std::bad_alloc();
    }
}

void* allocate_or_null(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

constexpr auto kDefault = std::align_val_t{alignof(std::max_align_t)};

}  // namespace

// Every form, so that no allocation is paired with a release from another family (the sanitizers' runtimes
// bring forms of their own).
void* operator new(std::size_t size) {
    return allocate(size, kDefault);
}
void* operator new[](std::size_t size) {
    return allocate(size, kDefault);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, kDefault);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, kDefault);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}

void operator delete(void* memory) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
}
