#!/usr/bin/env node
'use strict';
// The link model: a TCP proxy on 127.0.0.1 that makes every connection behave like one flow over a
// long-distance link. Each connection gets its own rate in each direction and every chunk of data
// is held for a fixed delay before it may leave; chunks leave in the order they came. Bytes are
// forwarded as they are (TLS passes through untouched).
//
//   node linkproxy.js --target-port N [--rate BYTES_PER_S] [--delay-ms MS] [--port N]
//
// --rate is per connection and per direction (0: no limit); --delay-ms is added to every chunk
// (0: none). Prints exactly one line "PORT <n>" on stdout once it listens. SIGTERM or SIGINT:
// closes the listener and every connection, exits 0.

const net = require('net');

function usage(message) {
    process.stderr.write(
        `linkproxy.js: ${message}\n` +
            'usage: node linkproxy.js --target-port N [--rate BYTES_PER_S] [--delay-ms MS] [--port N]\n',
    );
    process.exit(2);
}

function parseArguments(argv) {
    const options = { targetPort: 0, rate: 0, delayMs: 0, port: 0 };
    const valued = { '--target-port': 'targetPort', '--rate': 'rate', '--delay-ms': 'delayMs', '--port': 'port' };
    for (let i = 0; i < argv.length; ++i) {
        const name = valued[argv[i]];
        if (!name) usage(`unknown argument ${argv[i]}`);
        if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
        const value = Number(argv[++i]);
        if (!Number.isFinite(value) || value < 0) usage(`${argv[i - 1]} needs a number of at least 0`);
        options[name] = value;
    }
    if (!Number.isInteger(options.targetPort) || options.targetPort < 1 || options.targetPort > 65535)
        usage('--target-port is required (1-65535)');
    if (!Number.isInteger(options.port) || options.port > 65535) usage('--port must be 0-65535');
    return options;
}

// How much one direction may hold before it stops reading from its source: the data in flight on
// the modelled link (rate x delay) plus room for a few source reads, so the source is slowed by
// TCP's own flow control rather than by an unbounded queue here.
function highWater(options) {
    return Math.max(1 << 20, Math.ceil((options.rate * options.delayMs) / 1000) + (256 << 10));
}

// Largest piece written at once under a rate: 20 ms of data, so the rate holds smoothly.
function sliceSize(options) {
    return Math.max(1024, Math.ceil(options.rate / 50));
}

// One direction of one connection: src's data, delayed and paced, written to dst in order. When
// src has ended (or closed), what is still held goes out first and then dst is ended. When dst is
// gone, what was held for it is dropped and src is left to the other direction to end.
function forward(src, dst, options) {
    let queue = []; // { data, offset, releaseAt }, first in first out
    let queued = 0;
    let nextSend = 0; // earliest time the pacing allows the next piece (ms, performance clock)
    let timer = null;
    let waitingForDrain = false;
    let ended = false;
    let dead = false;
    const limit = highWater(options);
    const slice = sliceSize(options);
    const now = () => performance.now();

    const pump = () => {
        timer = null;
        while (queue.length && !waitingForDrain && !dead) {
            const head = queue[0];
            const start = Math.max(head.releaseAt, options.rate ? nextSend : 0);
            const wait = start - now();
            if (wait > 0) {
                timer = setTimeout(pump, Math.ceil(wait));
                return;
            }
            const rest = head.data.length - head.offset;
            const size = options.rate ? Math.min(slice, rest) : rest;
            const piece = head.data.subarray(head.offset, head.offset + size);
            head.offset += size;
            if (head.offset >= head.data.length) queue.shift();
            queued -= size;
            // Pacing counts from the planned start, not from when the timer fired, so timer
            // lateness does not lower the rate; an idle link starts again from the chunk's release.
            if (options.rate) nextSend = start + (1000 * size) / options.rate;
            if (!dst.write(piece)) {
                waitingForDrain = true;
                dst.once('drain', () => {
                    waitingForDrain = false;
                    if (!timer) pump();
                });
            }
            if (queued < limit && src.isPaused() && !ended) src.resume();
        }
        if (!queue.length && ended && !dead && !dst.writableEnded) {
            // Once src is closed both ways nothing can answer on dst any more.
            dst.end(() => {
                if (src.destroyed) dst.destroy();
            });
        }
    };
    const kick = () => {
        if (!timer && !waitingForDrain) pump();
    };

    src.on('data', data => {
        if (!data.length || dead) return;
        queue.push({ data, offset: 0, releaseAt: now() + options.delayMs });
        queued += data.length;
        if (queued >= limit) src.pause();
        kick();
    });
    const srcEnded = () => {
        if (ended) return;
        ended = true;
        kick();
    };
    src.on('end', srcEnded);
    src.on('close', srcEnded);
    dst.on('close', () => {
        dead = true;
        if (timer) clearTimeout(timer);
        timer = null;
        queue = [];
        queued = 0;
        src.pause();
        // The other direction has already ended src: nothing is left to carry.
        if (src.writableEnded) src.destroy();
    });
}

function main() {
    const options = parseArguments(process.argv.slice(2));
    const sockets = new Set();
    const track = socket => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
    };

    const server = net.createServer({ allowHalfOpen: true }, client => {
        track(client);
        client.setNoDelay(true);
        const upstream = net.connect({ port: options.targetPort, host: '127.0.0.1', allowHalfOpen: true });
        track(upstream);
        upstream.setNoDelay(true);
        forward(client, upstream, options);
        forward(upstream, client, options);
        // A reset on one side is passed on as a reset; any other failure ends the other side.
        const cut = other => err => {
            if (err && err.code === 'ECONNRESET' && other.resetAndDestroy) other.resetAndDestroy();
            else other.destroy();
        };
        client.on('error', cut(upstream));
        upstream.on('error', cut(client));
    });

    const stop = () => {
        server.close();
        for (const socket of sockets) socket.destroy();
        process.exit(0);
    };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    server.once('error', err => {
        process.stderr.write(`linkproxy.js: ${err.message}\n`);
        process.exit(1);
    });
    server.listen(options.port, '127.0.0.1', () => {
        process.stdout.write(`PORT ${server.address().port}\n`);
    });
}

main();
