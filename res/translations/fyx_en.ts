<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>fyx.exeのﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About fyx.exe</translation>
    </message>
</context>
<context>
    <name>CAdvancedSettingDlg</name>
    <message>
        <source>設定を有効にするには、このアプリケーションを再起動する必要があります。<byte value="xd"/>
&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;（注：受信音量の変更は、再起動の必要はありません。）</source>
        <translation>Restart this application for the settings to take effect.<byte value="xd"/>
          (A change of the receive volume needs no restart.)</translation>
    </message>
    <message>
        <source>設定を保存できませんでした。</source>
        <translation>The settings could not be saved.</translation>
    </message>
    <message>
        <source>Advanced Setting (必ず相手側と同じ設定にしてください)</source>
        <translation>Advanced Setting (must match the other side)</translation>
    </message>
    <message>
        <source>設定保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>デフォルトに戻す</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>ポート１</source>
        <translation>Port 1</translation>
    </message>
    <message>
        <source>ポート２</source>
        <translation>Port 2</translation>
    </message>
    <message>
        <source>ネットワーク設定(待ち受けポー1ト 1-65535)</source>
        <translation>Network (listening ports 1-65535)</translation>
    </message>
    <message>
        <source>緩衝帯バッファ数（3-16）</source>
        <translation>Buffers (3-16)</translation>
    </message>
    <message>
        <source>全般設定(相手側と異なる設定も可能)</source>
        <translation>General (may differ from the other side)</translation>
    </message>
    <message>
        <source>サンプリング周波数(2000-16000)</source>
        <translation>Sample rate (2000-16000)</translation>
    </message>
    <message>
        <source>サウンド設定</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>サンプリングデータビット</source>
        <translation>Sample bits</translation>
    </message>
    <message>
        <source>Windows2k以降(SMP)</source>
        <translation>One CPU (SMP)</translation>
    </message>
    <message>
        <source>プロセス優先度を上げる</source>
        <translation>Raise priority</translation>
    </message>
    <message>
        <source>暗号化を有効</source>
        <translation>Encryption</translation>
    </message>
    <message>
        <source>デフォルトの共通鍵を使用</source>
        <translation>Use default common key</translation>
    </message>
    <message>
        <source>ユーザー定義共通鍵(デフォルトがOFFの時有効)</source>
        <translation>User common key (used when default is off)</translation>
    </message>
    <message>
        <source>自動バッファ消去を有効</source>
        <translation>Auto buffer clear</translation>
    </message>
    <message>
        <source>検出時間間隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>バッファ上限</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>段</source>
        <translation>R</translation>
    </message>
    <message>
        <source>受信音量</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>には、0 以上の整数を半角数字で入力してください。</source>
        <translation>: enter a whole number of 0 or more.</translation>
    </message>
    <message>
        <source>には、%1 から %2 までの整数を入力してください。</source>
        <translation>: enter a whole number from %1 to %2.</translation>
    </message>
    <message>
        <source>ユーザー定義共通鍵に、共通鍵に使えない文字（Shift_JIS で表せない文字）が含まれています。</source>
        <translation>The user common key holds characters a key cannot use (characters Shift_JIS cannot represent).</translation>
    </message>
    <message>
        <source>ユーザー定義共通鍵が長すぎます。1024 バイト（全角文字は 1 文字 2 バイト）以内で入力してください。</source>
        <translation>The user common key is too long. Enter at most 1024 bytes (a full-width character takes 2 bytes).</translation>
    </message>
    <message>
        <source>緩衝帯バッファ数</source>
        <translation>Buffers</translation>
    </message>
    <message>
        <source>サンプリング周波数</source>
        <translation>Sample rate</translation>
    </message>
    <message>
        <source>暗号の段数</source>
        <translation>Cipher rounds</translation>
    </message>
</context>
<context>
    <name>CExtendedSettingDlg</name>
    <message>
        <source>拡張設定</source>
        <translation>Extended Settings</translation>
    </message>
    <message>
        <source>拡張設定(&amp;E)...</source>
        <translation>&amp;Extended Settings...</translation>
    </message>
    <message>
        <source>拡張設定を保存できませんでした。</source>
        <translation>The extended settings could not be saved.</translation>
    </message>
    <message>
        <source>マイクのテスト</source>
        <translation>Microphone test</translation>
    </message>
    <message>
        <source>マイクの音の大きさを表示します。話してもメーターが動かないときは、マイクの音が相手に届いていません。通話中は相手に送っている音(エコーキャンセルの後の音で、ミュート中は無音)を表示します。テスト音はこちらのスピーカーだけで鳴り、相手には送られません。</source>
        <translation>Shows the loudness of the microphone. When the meter does not move as you speak, the other side does not hear your microphone. During a call it shows what is sent to the other side (after echo cancellation; silence while muted). The test sound plays on this side&apos;s speaker only and is not sent.</translation>
    </message>
    <message>
        <source>テスト音(&amp;T)</source>
        <translation>&amp;Test sound</translation>
    </message>
    <message>
        <source>通話中: 相手に送っている音です。</source>
        <translation>In a call: the sound sent to the other side.</translation>
    </message>
    <message>
        <source>マイクを開いています...</source>
        <translation>Opening the microphone...</translation>
    </message>
    <message>
        <source>マイクの音です。</source>
        <translation>The microphone&apos;s sound.</translation>
    </message>
    <message>
        <source>マイクを使えません(サウンドサーバーかマイクが見つかりません)。</source>
        <translation>The microphone cannot be used (no sound server or no microphone found).</translation>
    </message>
    <message>
        <source>再生中...</source>
        <translation>Playing...</translation>
    </message>
    <message>
        <source>テスト音を鳴らせませんでした。</source>
        <translation>The test sound could not be played.</translation>
    </message>
    <message>
        <source>許可リストに IPv4 アドレスでないものがあります。アドレスを , で区切って入力してください。</source>
        <translation>The allow list holds something that is not an IPv4 address. Separate the addresses with commas.</translation>
    </message>
    <message>
        <source>秘密の通話には、自分で決めたユーザー定義共通鍵が必要です。工場出荷時の鍵とデフォルトの共通鍵はFYX を持つ誰もが知っているため使えません。詳細設定で「デフォルトの共通鍵を使用」をオフにしてユーザー定義共通鍵を決め、FYX を起動し直してから、秘密の通話をオンにしてください。</source>
        <translation>Private calls need a user common key of your own. Everyone who has FYX knows the factory key and the default common key, so they cannot be used. In Advanced Setting turn off &quot;Use default common key&quot;, set a user common key, restart FYX, then turn private calls on.</translation>
    </message>
    <message>
        <source>低遅延再生(&amp;L)</source>
        <translation>&amp;Low-latency playback</translation>
    </message>
    <message>
        <source>受信した音声を届きしだい再生し、遅延を小さくします。次の通話から有効です。相手と同じ設定でなくても通話できます。</source>
        <translation>Plays received sound as soon as it arrives, for a shorter delay. From the next call on. The other side need not match.</translation>
    </message>
    <message>
        <source>秘密の通話(&amp;P)</source>
        <translation>&amp;Private calls</translation>
    </message>
    <message>
        <source>通話ごとに新しい鍵を取り決めて音声を暗号化し、盗聴と改ざんを防ぎます。相手と同じ設定でないと通話できません: 両方でオンにし、同じユーザー定義共通鍵を使ってください。工場出荷時の鍵とデフォルトの共通鍵は使えません。</source>
        <translation>Agrees on a new key for each call and encrypts the sound against eavesdropping and tampering. Both sides must match: turn it on at both, with the same user common key. The factory key and the default common key cannot be used.</translation>
    </message>
    <message>
        <source>エコーキャンセル</source>
        <translation>Echo cancellation</translation>
    </message>
    <message>
        <source>なし(&amp;N)</source>
        <translation>&amp;None</translation>
    </message>
    <message>
        <source>エコーを取り除きません。ヘッドホンで話すときはこれで十分です。</source>
        <translation>Removes no echo. Enough when you talk through headphones.</translation>
    </message>
    <message>
        <source>サウンドサーバー(&amp;S)</source>
        <translation>&amp;Sound server</translation>
    </message>
    <message>
        <source>サウンドサーバーのエコーキャンセラーを使います。サーバーが用意しないときは、通話の初めに状態表示でお知らせします。</source>
        <translation>Uses the sound server&apos;s echo canceller. If the server has none, the status box says so when a call starts.</translation>
    </message>
    <message>
        <source>内蔵(&amp;B)</source>
        <translation>&amp;Built-in</translation>
    </message>
    <message>
        <source>FYX に内蔵のエコーキャンセラーで、スピーカーからマイクに回り込んだ相手の声を取り除きます。</source>
        <translation>FYX&apos;s own echo canceller removes the other side&apos;s voice that reaches the microphone from the speaker.</translation>
    </message>
    <message>
        <source>ノイズ抑制(&amp;Z)</source>
        <translation>Noise s&amp;uppression</translation>
    </message>
    <message>
        <source>内蔵のエコーキャンセラーがマイクの雑音も抑えます。内蔵のときに選べます。</source>
        <translation>The built-in echo canceller also suppresses the microphone&apos;s noise. Available with Built-in.</translation>
    </message>
    <message>
        <source>いずれも次の通話から有効です。相手と同じ設定でなくても通話できます。</source>
        <translation>All from the next call on. The other side need not match.</translation>
    </message>
    <message>
        <source>着信</source>
        <translation>Incoming calls</translation>
    </message>
    <message>
        <source>応答(&amp;A):</source>
        <translation>&amp;Answer:</translation>
    </message>
    <message>
        <source>すべて自動で応答</source>
        <translation>Answer all at once</translation>
    </message>
    <message>
        <source>許可リストは自動で応答、他は呼び出す</source>
        <translation>Answer the allow list, ring for others</translation>
    </message>
    <message>
        <source>許可リストのみ</source>
        <translation>Allow list only</translation>
    </message>
    <message>
        <source>許可リスト(&amp;W):</source>
        <translation>Allo&amp;w list:</translation>
    </message>
    <message>
        <source>呼び出すときは、応答するまで互いの声を届けず、30 秒応答がなければ拒否します。許可リストは IPv4 アドレスを , で区切ります (右クリックメニューからも追加できます)。こちら側だけの設定で、相手と同じ設定でなくても通話できます。</source>
        <translation>While ringing, neither side hears the other until answered; after 30 s without an answer the call is declined. Separate the allow list&apos;s IPv4 addresses with commas (the right-click menu can add them too). This side only: the other side need not match.</translation>
    </message>
    <message>
        <source>音声(&amp;V)</source>
        <translation>&amp;Voice</translation>
    </message>
    <message>
        <source>デバイス(&amp;D)</source>
        <translation>&amp;Devices</translation>
    </message>
    <message>
        <source>通話(&amp;C)</source>
        <translation>&amp;Calls</translation>
    </message>
    <message>
        <source>デバイス</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>入力(&amp;I):</source>
        <translation>&amp;Input:</translation>
    </message>
    <message>
        <source>出力(&amp;O):</source>
        <translation>&amp;Output:</translation>
    </message>
    <message>
        <source>既定</source>
        <translation>Default</translation>
    </message>
    <message>
        <source> (見つかりません)</source>
        <translation> (not found)</translation>
    </message>
    <message>
        <source>次の通話から有効です。相手と同じ設定でなくても通話できます。</source>
        <translation>From the next call on. The other side need not match.</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CIncomingCallDlg</name>
    <message>
        <source>着信</source>
        <translation>Incoming call</translation>
    </message>
    <message>
        <source>応答(&amp;A)</source>
        <translation>&amp;Answer</translation>
    </message>
    <message>
        <source>拒否(&amp;D)</source>
        <translation>&amp;Decline</translation>
    </message>
    <message>
        <source>%1 から着信</source>
        <translation>Call from %1</translation>
    </message>
</context>
<context>
    <name>CVoiceDlg</name>
    <message>
        <source>fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&amp;A)...</source>
        <translation>&amp;About fyx.exe...</translation>
    </message>
    <message>
        <source> [ミュート]</source>
        <translation> [muted]</translation>
    </message>
    <message>
        <source> [秘密]</source>
        <translation> [private]</translation>
    </message>
    <message>
        <source>ミュート(&amp;M)</source>
        <translation>&amp;Mute</translation>
    </message>
    <message>
        <source>最近の通話(&amp;R)</source>
        <translation>&amp;Recent calls</translation>
    </message>
    <message>
        <source>相手を許可リストに追加(&amp;W)</source>
        <translation>Add the caller to the allo&amp;w list</translation>
    </message>
</context>
<context>
    <name>CallNotification</name>
    <message>
        <source>応答</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>拒否</source>
        <translation>Decline</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>FYX.EXEは多重起動できません。</source>
        <translation>FYX.EXE cannot run more than once.</translation>
    </message>
    <message>
        <source>Windows ｿｹｯﾄの初期化に失敗しました。</source>
        <translation>The socket layer could not be initialized.</translation>
    </message>
</context>
</TS>
