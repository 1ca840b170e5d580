// Colours as the browser computes them, and their contrast ratio (the
// relative-luminance ratio of the web's accessibility guidelines: 4.5 for
// body text, 3 for large text and pictures).

// "rgb(r, g, b)", "rgba(r, g, b, a)" or "#rrggbb" as [r, g, b, a].
export function parse(text) {
	const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
	if (hex)
		return [...hex.slice(1).map((h) => parseInt(h, 16)), 1];
	const m = /^rgba?\(([^)]*)\)$/.exec(text.trim());
	if (!m)
		throw new Error(`not a colour: ${text}`);
	const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
	return [r, g, b, a];
}

function luminance([r, g, b]) {
	const lin = (c) => (c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
	return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a, b) {
	const [x, y] = [luminance(typeof a == 'string' ? parse(a) : a), luminance(typeof b == 'string' ? parse(b) : b)];
	return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
