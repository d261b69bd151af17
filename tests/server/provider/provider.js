#!/usr/bin/env node
// The demo provider's web side: the web service the program asks for its page
// and picture addresses, the four pages and the dashboard pictures, over HTTPS
// on 127.0.0.1 only.
//
//   node provider.js --cert CERT --key KEY [--port 0] [--site https://localhost:PORT/]
//
// Prints "PORT <n>" once it listens. --site is the base address written into
// the replies (default: https://localhost:<port>/).
//
// Test controls (loopback only, under /_ombrix/ like the S3 wrapper):
//   POST /_ombrix/reply   {"status":500,"body":"...","contentType":"text/plain"}
//                         answers the service path with this from now on
//   POST /_ombrix/reset   back to the normal reply, request count to 0
//   GET  /_ombrix/requests {"service": <requests of the service path>}
//   GET  /_ombrix/redirect?to=URL   answers 302 to URL
//   GET  /_ombrix/notimage          answers 200 with an HTML error page
//   GET  /_ombrix/stall             accepts and never answers (until reset)
//   GET  /_ombrix/trickle?every=MS  answers 200 and then one byte every MS ms, never ending
//   GET  /_ombrix/endless           answers 200 and then bytes as fast as they go, never ending
//   POST /_ombrix/reply {"stall":true}  the service path stalls likewise
//   POST /_ombrix/reply {"trickle":MS} or {"endless":true}  the service path answers so
'use strict';

const fs = require('fs');
const https = require('https');
const path = require('path');

const SERVICE_PATH = '/api/v1/dashboard.json';

function parseArgs(argv) {
    const args = { port: 0, cert: null, key: null, site: null };
    for (let i = 2; i < argv.length; i++) {
        const name = argv[i].replace(/^--/, '');
        if (!(name in args)) throw new Error(`unknown option ${argv[i]}`);
        args[name] = argv[++i];
    }
    if (!args.cert || !args.key) throw new Error('--cert and --key are required');
    args.port = Number(args.port);
    return args;
}

const args = parseArgs(process.argv);
const root = __dirname;
const types = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png' };
let override = null;
let serviceRequests = 0;
const stalled = new Set();

function stall(res) {
    stalled.add(res);
    res.on('close', () => stalled.delete(res));
}

// An answer that never ends: one byte every `every` ms, or (every 0) as fast as
// the client takes them. Closed by the client or by a reset.
function neverEnding(res, every) {
    stall(res);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    const chunk = Buffer.alloc(every ? 1 : 65536, 0x41);
    let timer = null;
    const more = () => {
        if (res.destroyed) return;
        if (every) {
            res.write(chunk);
            timer = setTimeout(more, every);
        } else {
            while (res.write(chunk)) { /* until the socket's buffer is full */ }
            res.once('drain', more);
        }
    };
    res.on('close', () => clearTimeout(timer));
    more();
}

function send(res, status, type, body) {
    res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
}

function normalReply(site) {
    const reply = {
        help: `${site}pages/help.html`,
        buy: `${site}pages/buy.html`,
        rules: `${site}pages/rules.html`,
        del: `${site}pages/del.html`,
    };
    for (const n of [1, 2, 3]) reply[String(n)] = `${site}pic/${n}.png`;
    return JSON.stringify(reply);
}

function readBody(req) {
    return new Promise((resolve) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
}

async function control(req, res, route) {
    const remote = req.socket.remoteAddress || '';
    if (!(remote === '127.0.0.1' || remote === '::1' || remote === '::ffff:127.0.0.1'))
        return send(res, 403, 'text/plain', 'forbidden');
    if (route === 'reply' && req.method === 'POST') {
        const wanted = JSON.parse(await readBody(req));
        override = {
            stall: !!wanted.stall,
            trickle: Number(wanted.trickle || 0),
            endless: !!wanted.endless,
            status: wanted.status || 200,
            body: wanted.body || '',
            contentType: wanted.contentType || 'application/json',
        };
        return send(res, 204, 'text/plain', '');
    }
    if (route === 'reset' && req.method === 'POST') {
        override = null;
        serviceRequests = 0;
        for (const waiting of stalled) waiting.destroy();
        stalled.clear();
        return send(res, 204, 'text/plain', '');
    }
    if (route === 'redirect' && req.method === 'GET') {
        const to = new URL(req.url, 'https://localhost').searchParams.get('to') || '/';
        res.writeHead(302, { Location: to, 'Content-Length': 0 });
        return res.end();
    }
    if (route === 'notimage' && req.method === 'GET')
        return send(res, 200, 'text/html', '<html><body>Service unavailable</body></html>');
    if (route === 'stall' && req.method === 'GET')
        return stall(res);
    if (route === 'trickle' && req.method === 'GET')
        return neverEnding(res, Number(new URL(req.url, 'https://localhost').searchParams.get('every')) || 1000);
    if (route === 'endless' && req.method === 'GET')
        return neverEnding(res, 0);
    if (route === 'requests' && req.method === 'GET')
        return send(res, 200, 'application/json', JSON.stringify({ service: serviceRequests }));
    return send(res, 404, 'text/plain', 'no such control');
}

const server = https.createServer(
    { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key), minVersion: 'TLSv1.2' },
    async (req, res) => {
        try {
            const url = new URL(req.url, 'https://localhost');
            if (url.pathname.startsWith('/_ombrix/'))
                return await control(req, res, url.pathname.slice('/_ombrix/'.length));
            if (req.method !== 'GET' && req.method !== 'HEAD')
                return send(res, 405, 'text/plain', 'method not allowed');
            if (url.pathname === SERVICE_PATH) {
                serviceRequests++;
                if (override && override.stall) return stall(res);
                if (override && override.trickle) return neverEnding(res, override.trickle);
                if (override && override.endless) return neverEnding(res, 0);
                if (override) return send(res, override.status, override.contentType, override.body);
                const site = args.site || `https://localhost:${server.address().port}/`;
                return send(res, 200, 'application/json', normalReply(site));
            }
            const match = /^\/(pages|pic)\/([A-Za-z0-9_-]+\.(html|css|png))$/.exec(url.pathname);
            if (match) {
                const file = path.join(root, match[1], match[2]);
                if (fs.existsSync(file)) {
                    const body = fs.readFileSync(file);
                    res.writeHead(200, { 'Content-Type': types[path.extname(file)], 'Content-Length': body.length });
                    return res.end(body);
                }
            }
            if (url.pathname === '/') {
                res.writeHead(302, { Location: '/pages/help.html' });
                return res.end();
            }
            return send(res, 404, 'text/plain', 'not found');
        } catch (err) {
            return send(res, 500, 'text/plain', String(err && err.message));
        }
    });

server.listen(args.port, '127.0.0.1', () => {
    process.stdout.write(`PORT ${server.address().port}\n`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)));
