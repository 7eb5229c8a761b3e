"""Local SMTP peer for the e-mail tests (aiosmtpd under Debian's python3).

Usage: smtp_peer.py OUTDIR MODE [USER PASSWORD] [--cert CERT --key KEY] [--refuse] [--no8bit]
                   [--data-delay SECONDS] [--data-silent]
MODE is plain, ssl (TLS from the first byte) or starttls. With USER and
PASSWORD the peer requires AUTH; with --no8bit it does not offer 8BITMIME. With --data-delay it
answers the end of a message only after SECONDS; with --data-silent never (it keeps the message all
the same). Each accepted message is written to OUTDIR
as N.json with its envelope and its decoded headers and text. Prints
"ready PORT" once listening; stops on SIGTERM or when stdin closes.
"""
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def login_name(data):
    if isinstance(data, LoginPassword):
        return data.login.decode()
    if isinstance(data, bytes):
        return data.decode()
    return ''


def main():
    args = sys.argv[1:]
    refuse = '--refuse' in args
    no8bit = '--no8bit' in args
    silent = '--data-silent' in args
    args = [a for a in args if a not in ('--refuse', '--no8bit', '--data-silent')]
    delay = 0.0
    if '--data-delay' in args:
        i = args.index('--data-delay')
        delay = float(args[i + 1])
        del args[i:i + 2]
    cert = key = None
    if '--cert' in args:
        i = args.index('--cert')
        cert = args[i + 1]
        del args[i:i + 2]
    if '--key' in args:
        i = args.index('--key')
        key = args[i + 1]
        del args[i:i + 2]
    outdir, mode = args[0], args[1]
    user = args[2] if len(args) > 3 else None
    password = args[3] if len(args) > 3 else None

    context = None
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    class Handler:
        count = 0

        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            session.host_name = hostname
            if no8bit:
                responses = [r for r in responses if '8BITMIME' not in r]
            return responses

        async def handle_DATA(self, server, session, envelope):
            if refuse:
                return '554 5.7.1 Message refused by policy'
            Handler.count += 1
            message = email.message_from_bytes(envelope.original_content or envelope.content,
                                               policy=email.policy.default)
            body = message.get_body(preferencelist=('plain',))
            raw = envelope.original_content or envelope.content
            head = raw.split(b'\r\n\r\n', 1)[0]
            record = {
                'mail_from': envelope.mail_from,
                'rcpt_tos': envelope.rcpt_tos,
                'to': str(message['To']),
                'from': str(message['From']),
                'subject': str(message['Subject']),
                'body': body.get_content() if body is not None else '',
                'transfer': str(body['Content-Transfer-Encoding']) if body is not None else '',
                'auth': login_name(session.auth_data),
                'mail_options': envelope.mail_options,
                'longest_header_line': max(len(line) for line in head.split(b'\r\n')),
                # Lines of the message as it travelled that end in a blank,
                # which a relay may strip.
                'blank_line_ends': sum(1 for line in raw.split(b'\r\n\r\n', 1)[-1].split(b'\r\n')
                                       if line.endswith((b' ', b'\t'))),
            }
            path = os.path.join(outdir, '%d.json' % Handler.count)
            with open(path + '.tmp', 'w', encoding='utf-8') as f:
                json.dump(record, f, ensure_ascii=False)
            os.replace(path + '.tmp', path)
            if silent:
                await asyncio.sleep(3600)
            if delay:
                await asyncio.sleep(delay)
            return '250 2.0.0 Ok: queued as KIVO%d' % Handler.count

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    kwargs = {'decode_data': False}
    if user is not None:
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if mode == 'starttls':
        kwargs.update(tls_context=context, require_starttls=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(Handler(), **kwargs), '127.0.0.1', 0,
        ssl=context if mode == 'ssl' else None))
    port = server.sockets[0].getsockname()[1]
    print('ready', port, flush=True)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not sys.stdin.buffer.read1(4096) else None)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == '__main__':
    main()
