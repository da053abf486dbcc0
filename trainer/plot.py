"""Draws the training and validation loss per epoch of a corvane-train log as a PNG.

    python3 trainer/plot.py FOLDER/train.log FOLDER/loss.png
"""

import sys


def read_log(path):
    epochs, train, validation = [], [], []
    with open(path) as log:
        for line in log:
            fields = line.split()
            if len(fields) < 6 or fields[0] != "epoch":
                continue
            epoch = int(fields[1])
            if epochs and epoch <= epochs[-1]:
                # A run restarted from an older checkpoint: its epochs replace the later ones.
                keep = next(i for i, e in enumerate(epochs) if e >= epoch)
                del epochs[keep:], train[keep:], validation[keep:]
            epochs.append(epoch)
            train.append(float(fields[3]))
            validation.append(float(fields[5]))
    return epochs, train, validation


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import MaxNLocator
    except ImportError:
        sys.exit("plot.py: matplotlib is missing: apt-get install python3-matplotlib")
    epochs, train, validation = read_log(sys.argv[1])
    figure, axes = plt.subplots(figsize=(8, 5))
    axes.plot(epochs, train, marker="o", label="training")
    axes.plot(epochs, validation, marker="o", label="validation")
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_xlabel("epoch")
    axes.set_ylabel("mean squared error")
    axes.set_title("corvane-train: " + sys.argv[1])
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
