// Processes: the environment block and the program segment prefix that DOS's EXEC
// builds, the .EXE and .COM loaders, and termination (vectors put back from the
// PSP, files closed, memory freed).
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace {

// The environment every process gets. DOS 3.0 and later append a word count (1)
// and the program's full path after the terminating empty string; DOS 2 does not.
const char* const kEnvironment[] = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
constexpr int kEnvironmentPathVersion = 3;

// The .EXE header (all words, little-endian).
constexpr uint16_t kMzSignature = 0x5A4D, kZmSignature = 0x4D5A;
struct MzHeader {
    uint16_t signature, last_page_bytes, pages, relocations, header_paragraphs, min_extra, max_extra, ss, sp,
        checksum, ip, cs, relocation_offset, overlay;
};
constexpr size_t kMzHeaderBytes = 28;
constexpr uint32_t kPageBytes = 512;

constexpr uint16_t kComOrigin = 0x100;
constexpr uint32_t kComMaxBytes = 0x10000 - kComOrigin - 2;  // the image, then one stack word
constexpr size_t kMaxProgramBytes = 640 * 1024;

constexpr uint8_t kIntOpcode = 0xCD, kRetfOpcode = 0xCB;

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The owner name DOS 4+ keeps in the MCB: the file name without extension.
std::string owner_name(const std::string& path) {
    size_t slash = path.find_last_of("\\/:");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    return base.substr(0, 8);
}

}  // namespace

uint16_t DosServices::State::create_process(const std::string& dos_path, const std::string& command_tail,
                                             uint32_t paragraphs, uint32_t max_paragraphs) {
    ResolvedName n = resolve(dos_path);
    std::string full = n.error ? upper(dos_path) : n.dos;
    if (command_tail.size() > 126) throw std::runtime_error("command tail longer than 126 characters");

    std::vector<uint8_t> env;
    for (const char* s : kEnvironment) env.insert(env.end(), s, s + std::strlen(s) + 1);
    env.push_back(0);
    if (m.board().dos.major >= kEnvironmentPathVersion) {
        env.push_back(1);
        env.push_back(0);
        env.insert(env.end(), full.begin(), full.end());
        env.push_back(0);
    }
    uint16_t env_segment = 0, largest = 0;
    if (allocate(uint16_t((env.size() + 15) / 16), kMcbOwnerDos, &env_segment, &largest))
        throw std::runtime_error("no DOS memory for the environment of " + full);
    std::memcpy(at(env_segment), env.data(), env.size());

    // The process block: as many paragraphs as asked, or (for EXEC) up to the most
    // the program accepts when the largest free block is smaller.
    uint16_t block = 0;
    uint16_t e = allocate(uint16_t(std::min<uint32_t>(max_paragraphs, 0xFFFF)), kMcbOwnerDos, &block, &largest);
    if (e == doserr::kInsufficientMemory && largest >= paragraphs)
        e = allocate(largest, kMcbOwnerDos, &block, &largest);
    if (e) {
        free_block(env_segment);
        throw std::runtime_error("not enough conventional memory for " + full + ": " + std::to_string(paragraphs) +
                                 " paragraphs needed, " + std::to_string(largest) + " free");
    }
    uint16_t size = word(uint16_t(block - 1), 3);
    uint16_t p = block;
    for (uint16_t s : {env_segment, p}) set_word(uint16_t(s - 1), 1, p);
    std::string name = owner_name(full);
    std::memcpy(at(uint16_t(p - 1), 8), name.data(), name.size());

    std::memset(at(p), 0, psp::kParagraphs * 16);
    *at(p, psp::kInt20) = kIntOpcode;
    *at(p, psp::kInt20 + 1) = 0x20;
    set_word(p, psp::kMemoryTop, uint16_t(p + size));
    // The vectors DOS puts back when this process ends.
    for (auto [offset, vector] : {std::pair<uint16_t, uint8_t>{psp::kTerminateVector, 0x22},
                                  {psp::kBreakVector, 0x23}, {psp::kCriticalVector, 0x24}}) {
        uint32_t v = m.vector(vector);
        set_word(p, offset, uint16_t(v));
        set_word(p, offset + 2, uint16_t(v >> 16));
    }
    set_word(p, psp::kParent, psp ? psp : p);
    // Standard handles: the new process gets CON, CON, CON, AUX, PRN.
    std::memset(at(p, psp::kJft), kJftUnused, DosServices::kHandlesPerProcess);
    for (int h = 0; h < 5; ++h) {
        *at(p, uint16_t(psp::kJft + h)) = own_jft[h];
        ++sft[own_jft[h]].refs;
    }
    set_word(p, psp::kEnvironment, env_segment);
    set_word(p, psp::kJftSize, DosServices::kHandlesPerProcess);
    set_word(p, psp::kJftPointer, psp::kJft);
    set_word(p, psp::kJftPointer + 2, p);
    uint8_t* call = at(p, psp::kDosCall);
    call[0] = kIntOpcode;
    call[1] = 0x21;
    call[2] = kRetfOpcode;
    for (uint16_t fcb : {psp::kFcb1, psp::kFcb2}) std::memset(at(p, uint16_t(fcb + 1)), ' ', 11);
    *at(p, psp::kTailLength) = uint8_t(command_tail.size());
    std::memcpy(at(p, psp::kTail), command_tail.data(), command_tail.size());
    *at(p, uint16_t(psp::kTail + command_tail.size())) = '\r';
    psp = p;
    return p;
}

uint16_t DosServices::create_process(const std::string& dos_path, const std::string& command_tail, uint32_t paragraphs) {
    return s_->create_process(dos_path, command_tail, paragraphs, paragraphs);
}

DosServices::LoadedProgram DosServices::load_program(const std::string& dos_path, const std::string& command_tail) {
    ResolvedName n = s_->resolve(dos_path);
    if (n.error || !n.exists || n.is_dir)
        throw std::runtime_error(dos_path + ": no such program on the board's drive");
    std::ifstream in(n.host, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) throw std::runtime_error(n.dos + ": cannot be read");
    if (file.size() > kMaxProgramBytes) throw std::runtime_error(n.dos + ": larger than conventional memory");
    // DOS finds the program in the directory and reads all of it from the disk.
    s_->charge_directory();
    OpenFile image;
    image.host = n.host;
    s_->charge_transfer(image, 0, uint32_t(file.size()));
    auto word_at = [&](size_t o) { return uint16_t(file[o] | file[o + 1] << 8); };

    LoadedProgram out{};
    bool mz = file.size() >= 2 && (word_at(0) == kMzSignature || word_at(0) == kZmSignature);
    if (!mz) {
        // A .COM image: all of the largest block, loaded at PSP:100h, a zero word on
        // the stack so that RET reaches the INT 20h at PSP:0.
        if (file.empty()) throw std::runtime_error(n.dos + ": empty program file");
        if (file.size() > kComMaxBytes) throw std::runtime_error(n.dos + ": too large for a .COM program");
        uint32_t need = (kComOrigin + file.size() + 2 + 15) / 16;
        uint16_t p = s_->create_process(n.dos, command_tail, need, 0xFFFF);
        uint32_t bytes = uint32_t(s_->word(uint16_t(p - 1), 3)) * 16;
        uint16_t sp = bytes >= 0x10000 ? 0xFFFE : uint16_t(bytes - 2);
        std::memcpy(s_->at(p, kComOrigin), file.data(), file.size());
        s_->set_word(p, sp, 0);
        return LoadedProgram{p, p, kComOrigin, p, sp};
    }

    if (file.size() < kMzHeaderBytes) throw std::runtime_error(n.dos + ": .EXE header is cut short");
    MzHeader h;
    uint16_t* fields = &h.signature;
    for (size_t i = 0; i < kMzHeaderBytes / 2; ++i) fields[i] = word_at(i * 2);
    if (h.last_page_bytes >= kPageBytes || h.pages == 0)
        throw std::runtime_error(n.dos + ": malformed .EXE header (page counts)");
    uint32_t image_end = uint32_t(h.pages) * kPageBytes - (h.last_page_bytes ? kPageBytes - h.last_page_bytes : 0);
    uint32_t header_bytes = uint32_t(h.header_paragraphs) * 16;
    if (header_bytes < kMzHeaderBytes || header_bytes > image_end)
        throw std::runtime_error(n.dos + ": malformed .EXE header (header size)");
    if (image_end > file.size())
        throw std::runtime_error(n.dos + ": .EXE file shorter than its header says (" + std::to_string(file.size()) +
                                 " of " + std::to_string(image_end) + " bytes)");
    if (uint32_t(h.relocation_offset) + uint32_t(h.relocations) * 4 > file.size())
        throw std::runtime_error(n.dos + ": .EXE relocation table beyond the end of the file");
    if (h.max_extra == 0)
        throw std::runtime_error(n.dos + ": loading high (maximum extra paragraphs 0) is not supported");
    uint32_t image_bytes = image_end - header_bytes;
    uint32_t load_paragraphs = (image_bytes + 15) / 16;
    uint32_t need = psp::kParagraphs + load_paragraphs + h.min_extra;
    uint32_t want = std::max(need, psp::kParagraphs + load_paragraphs + h.max_extra);
    if (need > 0xFFFF) throw std::runtime_error(n.dos + ": needs more memory than conventional memory holds");
    uint16_t p = s_->create_process(n.dos, command_tail, need, std::min<uint32_t>(want, 0xFFFF));
    uint16_t block = s_->word(uint16_t(p - 1), 3);
    uint16_t load = uint16_t(p + psp::kParagraphs);
    std::memcpy(s_->at(load), file.data() + header_bytes, image_bytes);
    uint32_t block_end = (uint32_t(p) + block) * 16;
    for (uint16_t i = 0; i < h.relocations; ++i) {
        uint16_t off = word_at(h.relocation_offset + i * 4u), seg = word_at(h.relocation_offset + i * 4u + 2);
        uint32_t at = (uint32_t(load) + seg) * 16 + off;
        if (at + 2 > block_end) {
            s_->release_process();
            throw std::runtime_error(n.dos + ": .EXE relocation " + std::to_string(i) + " lies outside the program");
        }
        uint16_t v = uint16_t(s_->low()[at] | s_->low()[at + 1] << 8);
        v = uint16_t(v + load);
        s_->low()[at] = uint8_t(v);
        s_->low()[at + 1] = uint8_t(v >> 8);
    }
    out.psp = p;
    out.cs = uint16_t(h.cs + load);
    out.ip = h.ip;
    out.ss = uint16_t(h.ss + load);
    out.sp = h.sp;
    return out;
}

void DosServices::State::release_process() {
    if (!psp) return;
    // DOS puts back the vectors the PSP saved when the process was created.
    for (auto [offset, vector] : {std::pair<uint16_t, uint8_t>{psp::kTerminateVector, 0x22},
                                  {psp::kBreakVector, 0x23}, {psp::kCriticalVector, 0x24}})
        m.set_vector(vector, word(psp, offset + 2), word(psp, offset));
    close_process_files(psp);
    uint16_t parent = word(psp, psp::kParent);
    free_owned(psp);
    psp = parent == psp ? 0 : parent;
}


void DosServices::State::terminate(uint8_t status, const std::string& why) {
    auto& vectors = m.record().vectors_at_exit;
    vectors.clear();
    for (int v = 0; v < 256; ++v) vectors.push_back(m.vector(uint8_t(v)));
    release_process();
    end_run(EndKind::Exit, status, why);
}

}  // namespace pcsim
