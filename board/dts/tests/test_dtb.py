"""The compiled board tree carries the facts the kernel, the platform's
scripts and the board's other files rely on. Read back with Debian's fdtget."""

import os
import struct
import subprocess
import tempfile

import pytest

SRC = os.path.join(os.environ["VAMO_SOURCE"], "board", "dts")
DTB = os.path.join(os.environ["VAMO_BUILD"], "board", "dts", "lh-62.dtb")


def fdtget(node, prop, typ="s"):
    r = subprocess.run(["fdtget", "-t", typ, DTB, node, prop],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return r.stdout.rstrip("\n")


def ints(node, prop):
    v = fdtget(node, prop, "u")
    return None if v is None else [int(x) for x in v.split()]


def subnodes(node):
    r = subprocess.run(["fdtget", "-l", DTB, node], capture_output=True,
                       text=True, check=True)
    return r.stdout.split()


def props(node):
    r = subprocess.run(["fdtget", "-p", DTB, node], capture_output=True,
                       text=True, check=True)
    return r.stdout.split()


def phandle_path(ph, root="/"):
    """Path of the node whose phandle is ph."""
    for child in subnodes(root):
        path = root.rstrip("/") + "/" + child
        if ints(path, "phandle") == [ph]:
            return path
        found = phandle_path(ph, path)
        if found:
            return found
    return None


def test_compiles_without_warnings():
    with tempfile.TemporaryDirectory() as tmp:
        pre = os.path.join(tmp, "pre.dts")
        subprocess.run(["cpp", "-nostdinc", "-undef", "-x", "assembler-with-cpp",
                        "-I", os.path.join(SRC, "include"), "-I", SRC,
                        "-o", pre, os.path.join(SRC, "lh-62.dts")], check=True)
        r = subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-V", "17",
                            "-o", os.path.join(tmp, "x.dtb"), pre],
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        assert r.stderr == ""


def test_header_version_17_and_empty_reservation_map():
    data = open(DTB, "rb").read()
    magic, total, off_struct, off_strings, off_rsv, version, last_comp = \
        struct.unpack(">7I", data[:28])
    assert magic == 0xd00dfeed
    assert total == len(data)
    assert version == 17 and last_comp == 16
    assert data[off_rsv:off_rsv + 16] == bytes(16)


def test_root_identity():
    assert fdtget("/", "model") == "Oruval LH-62 Series"
    assert fdtget("/", "compatible") == "oruval,lh-62 mediatek,mt7621-soc"
    assert ints("/", "#address-cells") == [1]
    assert ints("/", "#size-cells") == [1]
    assert fdtget("/chosen", "bootargs") == "console=ttyS1,115200"
    assert fdtget("/memory@0", "device_type") == "memory"
    assert ints("/memory@0", "reg") == [0, 0x10000000]


def test_two_cpus():
    assert subnodes("/cpus") == ["cpu@0", "cpu@1"]
    for n, cpu in enumerate(subnodes("/cpus")):
        assert fdtget("/cpus/" + cpu, "compatible") == "mips,mips1004Kc"
        assert fdtget("/cpus/" + cpu, "device_type") == "cpu"
        assert ints("/cpus/" + cpu, "reg") == [n]


def test_aliases():
    serial0 = fdtget("/aliases", "serial0")
    assert serial0.endswith("/uartlite3@e00")
    assert fdtget(serial0, "status") == "okay"
    for name in ("led-boot", "led-failsafe", "led-running", "led-upgrade"):
        assert fdtget("/aliases", name) == "/leds/usr"


def palmbus():
    bus = [n for n in subnodes("/") if n.startswith("palmbus@")]
    assert bus == ["palmbus@1e000000"]
    assert ints("/" + bus[0], "ranges") == [0, 0x1e000000, 0x0fffff]
    return "/" + bus[0]


@pytest.mark.parametrize("node,compatible,status", [
    ("uartlite@c00", "ns16550a", None),
    ("uartlite2@d00", "ns16550a", "disabled"),
    ("uartlite3@e00", "ns16550a", "okay"),
    ("i2c@900", "mediatek,mt7621-i2c", "okay"),
    ("spi@b00", "ralink,mt7621-spi", "okay"),
    ("wdt@100", "mediatek,mt7621-wdt", None),
    ("gpio@600", "mtk,mt7621-gpio", None),
    ("i2s@a00", "mediatek,mt7621-i2s", "disabled"),
    ("gdma@2800", "ralink,rt3883-gdma", "disabled"),
    ("hsdma@7000", "mediatek,mt7621-hsdma", "disabled"),
])
def test_soc_peripherals(node, compatible, status):
    path = palmbus() + "/" + node
    assert fdtget(path, "compatible") == compatible
    assert fdtget(path, "status") == status


@pytest.mark.parametrize("node,compatible,status", [
    ("/ethernet@1e100000", "mediatek,mt7621-eth", None),
    ("/gsw@1e110000", "mediatek,mt7621-gsw", None),
    ("/pcie@1e140000", "mediatek,mt7621-pci", "okay"),
    ("/xhci@1E1C0000", "mediatek,mt8173-xhci", None),
    ("/sdhci@1E130000", "ralink,mt7620-sdhci", "okay"),
    ("/nand@1e003000", "mtk,mt7621-nand", "disabled"),
    ("/pinctrl", "ralink,rt2880-pinmux", None),
])
def test_root_peripherals(node, compatible, status):
    assert fdtget(node, "compatible") == compatible
    assert fdtget(node, "status") == status


def test_uarts_clock_and_register_access():
    for uart in ("uartlite@c00", "uartlite2@d00", "uartlite3@e00"):
        path = palmbus() + "/" + uart
        assert ints(path, "clock-frequency") == [50000000]
        assert ints(path, "reg-shift") == [2]
        assert ints(path, "reg-io-width") == [4]
    assert "pinctrl-0" not in props(palmbus() + "/uartlite@c00")
    assert ints("/sysclock", "clock-frequency") == [50000000]
    assert fdtget("/sysclock", "compatible") == "fixed-clock"


def pin_group(path):
    ph = ints(path, "pinctrl-0")[0]
    state = phandle_path(ph)
    (child,) = subnodes(state)
    return (fdtget(state + "/" + child, "ralink,group"),
            fdtget(state + "/" + child, "ralink,function"))


def test_pin_groups():
    bus = palmbus()
    assert pin_group(bus + "/uartlite2@d00")[0] == "uart2"
    assert pin_group(bus + "/uartlite3@e00")[0] == "uart3"
    assert pin_group(bus + "/i2c@900")[0] == "i2c"
    assert pin_group(bus + "/spi@b00")[0] == "spi"
    assert pin_group("/pcie@1e140000") == ("pcie", "pcie rst")
    assert pin_group("/sdhci@1E130000")[0] == "sdhci"
    # the default state hands the uart2 and wdt pins to GPIO
    default = phandle_path(ints("/pinctrl", "pinctrl-0")[0])
    assert fdtget(default + "/gpio", "ralink,group") == "uart2 wdt"
    assert fdtget(default + "/gpio", "ralink,function") == "gpio"


def test_ethernet_phy_hnat_and_switch():
    eth = "/ethernet@1e100000"
    assert phandle_path(ints(eth, "mediatek,switch")[0]) == "/gsw@1e110000"
    assert ints(eth + "/mdio-bus/ethernet-phy@1f", "reg") == [0x1f]
    assert fdtget(eth + "/mdio-bus/ethernet-phy@1f", "phy-mode") == "rgmii"
    assert fdtget(eth + "/hnat@0", "compatible") == "mediatek,mt7623-hnat"


def test_pcie_root_ports_and_usb_trigger_ports():
    assert subnodes("/pcie@1e140000") == ["pcie@0,0", "pcie@1,0", "pcie@2,0"]
    for port in ("port@1", "port@2"):
        assert "#trigger-source-cells" in props("/xhci@1E1C0000/" + port)


def gpio_banks():
    return [palmbus() + "/gpio@600/" + b for b in subnodes(palmbus() + "/gpio@600")]


def test_gpio_has_three_banks():
    banks = gpio_banks()
    assert len(banks) == 3
    for b in banks:
        assert "gpio-controller" in props(b)
        assert ints(b, "#gpio-cells") == [2]


def partitions():
    """Every partition in MTD numbering order: a parent before its
    children, children's offsets counted from their parent's start."""
    out = []

    def walk(node, base):
        for child in subnodes(node):
            path = node + "/" + child
            if not child.startswith("partition@"):
                continue
            off, size = ints(path, "reg")
            out.append(dict(label=fdtget(path, "label"), offset=base + off,
                            size=size, ro="read-only" in props(path),
                            compatible=fdtget(path, "compatible"), path=path))
            if fdtget(path, "compatible") == "fixed-partitions":
                walk(path, base + off)

    spi = palmbus() + "/spi@b00"
    chips = subnodes(spi)
    assert chips == ["w25q40@0", "w25q128@1"]
    for chip in chips:
        cpath = spi + "/" + chip
        assert fdtget(cpath, "compatible") == "jedec,spi-nor"
        assert ints(cpath, "spi-max-frequency") == [3125000]
        assert fdtget(cpath + "/partitions", "compatible") == "fixed-partitions"
        walk(cpath + "/partitions", 0)
    return out


def test_partitions_in_mtd_order():
    got = [(p["label"], p["offset"], p["size"], p["ro"]) for p in partitions()]
    assert got == [
        ("RouterBoot", 0x0, 0x40000, True),      # mtd0
        ("bootloader1", 0x0, 0xf000, True),      # mtd1
        ("hard_config", 0xf000, 0x1000, True),   # mtd2
        ("bootloader2", 0x10000, 0xf000, True),  # mtd3
        ("soft_config", 0x20000, 0x1000, False), # mtd4
        ("bios", 0x30000, 0x1000, True),         # mtd5
        ("firmware", 0x40000, 0xfc0000, False),  # mtd6
    ]
    assert partitions()[6]["compatible"] == "mikrotik,minor"
    assert "/w25q128@1/" in partitions()[6]["path"]


def test_mac_address_from_factory_data():
    eth = "/ethernet@1e100000"
    ph, offset = ints(eth, "mtd-mac-address")
    assert offset == 0x10
    hard_config = [p for p in partitions() if p["label"] == "hard_config"][0]
    assert phandle_path(ph) == hard_config["path"]
    assert ints(eth, "mtd-mac-address-increment") == [1]
    assert "mtd-mac-address-increment-byte" not in props(eth)


LEDS = [
    # node, label, controller, line, active low
    ("usr", "lh-62:green:usr", "soc", 0, False),
    ("ur1", "lh-62:blue:ur1", "expander", 7, True),
    ("ur2", "lh-62:blue:ur2", "expander", 6, True),
    ("sig1", "lh-62:amber:sig1", "expander", 5, True),
    ("net1", "lh-62:amber:net1", "expander", 4, True),
    ("act1", "lh-62:amber:act1", "expander", 3, True),
    ("sig2", "lh-62:amber:sig2", "expander", 2, True),
    ("net2", "lh-62:amber:net2", "expander", 1, True),
    ("act2", "lh-62:amber:act2", "expander", 0, True),
]


def controllers():
    i2c = palmbus() + "/i2c@900"
    return {"soc": gpio_banks()[0], "expander": i2c + "/pca9539@74"}


def test_leds():
    assert fdtget("/leds", "compatible") == "gpio-leds"
    assert subnodes("/leds") == [led[0] for led in LEDS]
    ctl = controllers()
    for node, label, controller, line, low in LEDS:
        path = "/leds/" + node
        assert fdtget(path, "label") == label
        ph, got_line, flags = ints(path, "gpios")
        assert phandle_path(ph) == ctl[controller], node
        assert (got_line, flags) == (line, 1 if low else 0), node
        # every LED starts off with no trigger
        assert not {"default-state", "linux,default-trigger"} & set(props(path))


def test_i2c_devices():
    i2c = palmbus() + "/i2c@900"
    assert subnodes(i2c) == ["rtc@6f", "pca9539@74"]
    assert fdtget(i2c + "/rtc@6f", "compatible") == "intersil,isl1208"
    assert ints(i2c + "/rtc@6f", "reg") == [0x6f]
    exp = i2c + "/pca9539@74"
    assert fdtget(exp, "compatible") == "nxp,pca9539"
    assert ints(exp, "reg") == [0x74]
    assert "gpio-controller" in props(exp)
    assert ints(exp, "#gpio-cells") == [2]


def test_reset_key():
    assert fdtget("/keys", "compatible") == "gpio-keys-polled"
    assert ints("/keys", "poll-interval") == [20]
    assert subnodes("/keys") == ["res"]
    assert fdtget("/keys/res", "label") == "res"
    ph, line, flags = ints("/keys/res", "gpios")
    assert phandle_path(ph) == controllers()["soc"]
    assert (line, flags) == (18, 1)
    assert ints("/keys/res", "linux,code") == [0x198]


@pytest.mark.parametrize("node,name,uv,gpio,boot_on", [
    ("pcie0_vcc_reg", "pcie0_vcc", 3300000, 9, True),
    ("pcie1_vcc_reg", "pcie1_vcc", 3300000, 10, True),
    ("pcie2_vcc_reg", "pcie2_vcc", 3300000, 11, True),
    ("usb_vcc_reg", "usb_vcc", 5000000, 12, False),
])
def test_regulators(node, name, uv, gpio, boot_on):
    path = "/" + node
    p = set(props(path))
    assert fdtget(path, "compatible") == "regulator-fixed"
    assert fdtget(path, "regulator-name") == name
    assert ints(path, "regulator-min-microvolt") == [uv]
    assert ints(path, "regulator-max-microvolt") == [uv]
    ph, line, flags = ints(path, "gpio")
    assert phandle_path(ph) == controllers()["soc"]
    assert (line, flags) == (gpio, 0)
    assert {"enable-active-high", "regulator-always-on"} <= p
    assert ("regulator-boot-on" in p) == boot_on
