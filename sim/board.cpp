// Board descriptions (first cut: the demo board).
#include "sim/board.h"

namespace pcsim {

Board board_from_json(const std::string&) { throw BoardError("board files are not read yet"); }
Board board_from_file(const std::string&) { throw BoardError("board files are not read yet"); }
Board demo_board() {
    Board b;
    b.name = "demo";
    return b;
}

}  // namespace pcsim
