#!/usr/bin/env python3
"""zelhost as an ARA host with a 44.1 kHz source in a 48 kHz document and
silence for input: what the plug-in renders over the arrangement matches the
source resampled offline (an FFT reference, within -90 dB), the loudness the
arrangement reports equals zelmeter's on the source within 0.05 LU, and the
run reports its activation time and the memory it committed."""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    # CMake may have found an interpreter without numpy; the system one has it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("numpy is needed (python3-numpy)")

sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402,F401

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def write_wav(path, rate, channels):
    data = np.ascontiguousarray(np.stack(channels, axis=1).astype("<f4")).tobytes()
    n = len(channels)
    header = (b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
              (3).to_bytes(2, "little") + n.to_bytes(2, "little") + rate.to_bytes(4, "little") +
              (rate * 4 * n).to_bytes(4, "little") + (4 * n).to_bytes(2, "little") + (32).to_bytes(2, "little") +
              b"data" + len(data).to_bytes(4, "little"))
    with open(path, "wb") as f:
        f.write(header + data)


def read_float_wav(path):
    raw = open(path, "rb").read()
    channels = int.from_bytes(raw[22:24], "little")
    at = raw.find(b"data")
    size = int.from_bytes(raw[at + 4:at + 8], "little")
    return np.frombuffer(raw[at + 8:at + 8 + size], dtype="<f4").reshape(-1, channels).T.astype(np.float64)


def periodic_band_limited(n, rate, top_hz, seed):
    """Noise whose spectrum ends at top_hz, periodic over n frames."""
    rng = np.random.default_rng(seed)
    spectrum = np.zeros(n // 2 + 1, dtype=complex)
    top = int(top_hz * n / rate)
    spectrum[1:top] = rng.normal(size=top - 1) + 1j * rng.normal(size=top - 1)
    x = np.fft.irfft(spectrum, n)
    return x / np.max(np.abs(x))


def resample_fft(x, n_out):
    """Exact for a periodic signal with nothing near the Nyquist frequency."""
    spectrum = np.fft.rfft(x)
    out = np.zeros(n_out // 2 + 1, dtype=complex)
    out[:len(spectrum) - 1] = spectrum[:-1]
    return np.fft.irfft(out, n_out) * (n_out / len(x))


def zelhost(*args):
    run = subprocess.run([os.environ["ZEL_WINE_RUN"], os.environ["ZELHOST_EXE"], "ara",
                          os.environ["ZEL_ANALYZER_BUNDLE"], *args], capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise SystemExit("zelhost ara %s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr))
    return json.loads(run.stdout.strip().splitlines()[-1])


def meter(path):
    out = subprocess.run([os.environ["ZEL_WINE_RUN"], os.environ["ZELMETER_EXE"], path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["integratedLufs"]


with tempfile.TemporaryDirectory() as folder:
    # Six seconds at 44.1 kHz: a tone and band-limited noise up to 15 kHz,
    # both periodic over the source, so the FFT resampling is exact.
    seconds, src_rate, dst_rate = 6, 44100, 48000
    n_in, n_out = seconds * src_rate, seconds * dst_rate
    t = np.arange(n_in) / src_rate
    left = 0.3 * np.sin(2 * np.pi * 997.0 * t) + 0.2 * periodic_band_limited(n_in, src_rate, 15000.0, 1)
    right = 0.25 * np.sin(2 * np.pi * 3001.0 * t) + 0.2 * periodic_band_limited(n_in, src_rate, 15000.0, 2)
    source = os.path.join(folder, "take.wav")
    rendered = os.path.join(folder, "rendered.wav")
    write_wav(source, src_rate, [left, right])

    s = zelhost("--source", source, "--rate", str(dst_rate), "--silent-input", "--out", rendered)
    playback = s["playback"]
    check(playback["rate"] == dst_rate and playback["frames"] == n_out, "the arrangement is played at 48 kHz")
    out = read_float_wav(rendered)
    check(out.shape == (2, n_out), "the output holds the whole arrangement (%s)" % (out.shape,))
    # The middle of the region (the converter reads silence past its ends).
    edge = dst_rate // 10
    worst = -300.0
    for c, x in enumerate((left, right)):
        ref = resample_fft(x, n_out)[edge:-edge]
        got = out[c][edge:-edge]
        db = 10 * np.log10(np.sum((got - ref) ** 2) / np.sum(ref ** 2) + 1e-30)
        worst = max(worst, db)
    print("rendered against the offline resampling: %.1f dB" % worst)
    check(worst < -90.0, "the rendered region matches the source resampled offline (%.1f dB)" % worst)

    reported = s["arrangement"]["sources"][0]["integratedLufs"]
    metered = meter(source)
    print("loudness: arrangement %.3f LUFS, zelmeter on the source %.3f LUFS, on the output %.3f LUFS" %
          (reported, metered, meter(rendered)))
    check(abs(reported - metered) <= 0.05, "the arrangement's loudness equals zelmeter's within 0.05 LU")
    print("activation %.2f ms; committed %.1f MiB before activation, %.1f MiB at most while playing" %
          (playback["activationMs"], playback["committedBeforeMiB"], playback["committedMaxMiB"]))

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
