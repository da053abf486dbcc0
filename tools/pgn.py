"""PGN games with moves in standard algebraic notation (SAN), for tools/match.py.

The legal moves of each position come from a Corvane referee (tools/uci.py); this module adds
only what SAN needs beyond them: which piece stands where, and whether a king is in check.
Castling is read in either notation: the king's two-square move, or (Chess960) the king taking
its own rook. Standard library only.
"""

import datetime

FILES = "abcdefgh"
KNIGHT_STEPS = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]
KING_STEPS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]
DIAGONALS = [(1, 1), (1, -1), (-1, 1), (-1, -1)]
LINES = [(1, 0), (-1, 0), (0, 1), (0, -1)]


def placement(fen):
    """{(file, rank): FEN letter} of a FEN's pieces, files and ranks counted from 0."""
    board = {}
    for row, text in enumerate(fen.split()[0].split("/")):
        file = 0
        for c in text:
            if c.isdigit():
                file += int(c)
            else:
                board[(file, 7 - row)] = c
                file += 1
    return board


def square(text):
    return FILES.index(text[0]), int(text[1]) - 1


def attacked(board, target, by_white):
    """Whether the side by_white attacks the target square."""
    def own(letter):
        return letter.upper() if by_white else letter

    f, r = target
    behind = -1 if by_white else 1  # a pawn attacks from one rank behind the target, as it moves
    if any(board.get((f + df, r + behind)) == own("p") for df in (-1, 1)):
        return True
    for steps, letter in ((KNIGHT_STEPS, "n"), (KING_STEPS, "k")):
        if any(board.get((f + df, r + dr)) == own(letter) for df, dr in steps):
            return True
    for directions, sliders in ((DIAGONALS, "bq"), (LINES, "rq")):
        for df, dr in directions:
            x, y = f + df, r + dr
            while 0 <= x < 8 and 0 <= y < 8:
                piece = board.get((x, y))
                if piece:
                    if piece in [own(s) for s in sliders]:
                        return True
                    break
                x, y = x + df, y + dr
    return False


def in_check(fen):
    board = placement(fen)
    white = fen.split()[1] == "w"
    king = next(sq for sq, p in board.items() if p == ("K" if white else "k"))
    return attacked(board, king, not white)


def san(fen, legal, move, fen_after, replies):
    """The SAN of the UCI move in the position fen, given the position's legal moves, the FEN
    after the move and the number of legal replies there."""
    board = placement(fen)
    frm, to = square(move[:2]), square(move[2:4])
    piece = board[frm].upper()
    suffix = ("#" if replies == 0 else "+") if in_check(fen_after) else ""
    own_rook = board.get(to) == ("R" if board[frm].isupper() else "r")
    if piece == "K" and (own_rook or abs(to[0] - frm[0]) == 2):
        return ("O-O" if to[0] > frm[0] else "O-O-O") + suffix
    capture = to in board or (piece == "P" and to[0] != frm[0])
    target = move[2:4]
    if piece == "P":
        text = (move[0] + "x" if capture else "") + target
        if len(move) == 5:
            text += "=" + move[4].upper()
        return text + suffix
    rivals = [m for m in legal if m != move and m[2:4] == target and board.get(square(m[:2])) == board[frm]]
    where = ""
    if rivals:
        if all(m[0] != move[0] for m in rivals):
            where = move[0]
        elif all(m[1] != move[1] for m in rivals):
            where = move[1]
        else:
            where = move[:2]
    return piece + where + ("x" if capture else "") + target + suffix


def san_moves(referee, moves):
    """The SAN of every move of a game, asking the referee about each position."""
    fens = [referee.fen(moves[:i]) for i in range(len(moves) + 1)]
    legal = [referee.legal_moves(moves[:i]) for i in range(len(moves) + 1)]
    return [san(fens[i], legal[i], move, fens[i + 1], len(legal[i + 1])) for i, move in enumerate(moves)]


def game(tags, sans, result, comment=None):
    """One PGN game: the seven standard tags first, then the others, and movetext of at most
    79 characters a line, numbered from the position of the FEN tag where there is one."""
    roster = ["Event", "Site", "Date", "Round", "White", "Black", "Result"]
    defaults = {"Event": "?", "Site": "?", "Date": datetime.date.today().strftime("%Y.%m.%d"),
                "Round": "?", "White": "?", "Black": "?"}
    values = {**defaults, **tags, "Result": result}
    order = roster + [k for k in values if k not in roster]
    head = [f'[{k} "{str(values[k]).replace(chr(92), chr(92) * 2).replace(chr(34), chr(92) + chr(34))}"]'
            for k in order]
    fields = str(values.get("FEN", "")).split()
    number = int(fields[5]) if len(fields) == 6 and fields[5].isdigit() else 1
    black_first = len(fields) > 1 and fields[1] == "b"
    words = []
    for i, text in enumerate(sans):
        ply = i + black_first
        if ply % 2 == 0:
            words.append(f"{number + ply // 2}. {text}")
        else:
            words.append(f"{number}... {text}" if i == 0 else text)
    if comment:
        words.append("{" + comment.replace("}", ")") + "}")
    words.append(result)
    lines, line = [], ""
    for word in words:
        if line and len(line) + 1 + len(word) > 79:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return "\n".join(head) + "\n\n" + "\n".join(lines) + "\n\n"
