"""Reads the position records that `corvane datagen` writes (32 bytes each, little-endian; the
layout is in README.md). Python standard library only.

    python3 trainer/records.py FILE [COUNT]   prints the first COUNT records (default 10) as
                                              "FEN | score | result" and a summary of the file
"""

import struct
import sys

RECORD_SIZE = 32
RESULT_TEXT = {0: "0-1", 1: "1/2-1/2", 2: "1-0"}
PIECE_LETTERS = "pnbrqk"


class Record:
    __slots__ = ("pieces", "score", "result", "black_to_move", "castling", "fullmove", "halfmove", "ep")

    def castling_field(self, board):
        """The castling field as the engine writes it: KQkq while every castling rook stands in a
        corner and its king on the e-file, else the rooks' files (Chess960 setups). The record keeps
        only a right's wing, which names the outermost rook on that side of the king."""
        rooks = []
        for bit in range(4):
            black, queen_side = bit >> 1, bit & 1
            first = 56 if black else 0
            king, rook = ("k", "r") if black else ("K", "R")
            kings = [f for f in range(8) if board[first + f] == king]
            if not self.castling >> bit & 1 or not kings:
                continue
            wing = range(kings[0]) if queen_side else range(7, kings[0], -1)
            files = [f for f in wing if board[first + f] == rook]
            if files:
                rooks.append((black, kings[0], files[0], "KQkq"[bit]))
        if all(king == 4 and rook in (0, 7) for _, king, rook, _ in rooks):
            return "".join(letter for *_, letter in rooks) or "-"
        rooks.sort(key=lambda right: (right[0], -right[2]))
        return "".join(chr((ord("a") if black else ord("A")) + rook) for black, _, rook, _ in rooks)

    def fen(self):
        board = [None] * 64
        for square, (kind, black) in self.pieces:
            board[square] = PIECE_LETTERS[kind] if black else PIECE_LETTERS[kind].upper()
        ranks = []
        for rank in range(7, -1, -1):
            text, empty = "", 0
            for file in range(8):
                piece = board[rank * 8 + file]
                if piece is None:
                    empty += 1
                    continue
                if empty:
                    text += str(empty)
                    empty = 0
                text += piece
            ranks.append(text + (str(empty) if empty else ""))
        castling = self.castling_field(board)
        ep = "-" if self.ep == 255 else "abcdefgh"[self.ep % 8] + str(self.ep // 8 + 1)
        side = "b" if self.black_to_move else "w"
        return f"{'/'.join(ranks)} {side} {castling} {ep} {self.halfmove} {self.fullmove}"


def decode(data):
    """One record from its 32 bytes. Raises ValueError on bytes no writer makes."""
    if len(data) != RECORD_SIZE:
        raise ValueError("a record is 32 bytes")
    occupancy, = struct.unpack_from("<Q", data, 0)
    score, result, flags, fullmove, halfmove, ep = struct.unpack_from("<hBBHBB", data, 24)
    record = Record()
    record.pieces = []
    index = 0
    for square in range(64):
        if occupancy >> square & 1:
            if index == 32:
                raise ValueError("more than 32 pieces")
            code = data[8 + index // 2] >> (4 * (index & 1)) & 15
            if code & 7 > 5:
                raise ValueError(f"piece code {code}")
            record.pieces.append((square, (code & 7, code >> 3)))
            index += 1
    if result > 2 or flags >> 5 or (ep != 255 and ep > 63):
        raise ValueError("result, flags or en-passant byte out of range")
    record.score = score
    record.result = result
    record.black_to_move = flags & 1
    record.castling = flags >> 1
    record.fullmove = fullmove
    record.halfmove = halfmove
    record.ep = ep
    return record


def read(path, limit=None):
    """Yields the records of a file in order; a cut last record is skipped."""
    with open(path, "rb") as stream:
        count = 0
        while limit is None or count < limit:
            data = stream.read(RECORD_SIZE)
            if len(data) < RECORD_SIZE:
                return
            yield decode(data)
            count += 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    shown = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    results = [0, 0, 0]
    total = 0
    for record in read(sys.argv[1]):
        if total < shown:
            print(f"{record.fen()} | {record.score} | {RESULT_TEXT[record.result]}")
        results[record.result] += 1
        total += 1
    print(f"{total} records: white wins {results[2]}, draws {results[1]}, black wins {results[0]}")


if __name__ == "__main__":
    main()
